// The extraction library's error codes in plain words, for the run's log: support reads
// "the archive is damaged or not a RAR archive", not 13.
#pragma once

// The words for a code the library returned; a code it does not publish is "an unknown
// error".
const char* libraryErrorWords(int code);
