// Ids shared by the dialog template, the program and the test driver. Plain
// defines only: the resource compiler reads this file too.
#ifndef TARVENS_RESOURCE_IDS_H
#define TARVENS_RESOURCE_IDS_H

#define IDD_PATCH_DIALOG 101
#define IDC_PROGRESS 1000

#endif
