#pragma once

// Takes the package file's name from the first word of the command line.
void takePackageFileName();
