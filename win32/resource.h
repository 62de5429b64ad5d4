#pragma once

// Identifiers of the window's controls and of the program's resources. The
// window tests find the controls of the running program by these numbers.

// The controls, in the order the window creates them (which is the tab order).
#define IDC_APNSERVER 101
#define IDC_LABEL1 102
#define IDC_APNUSERNAME 103
#define IDC_LABEL2 104
#define IDC_APNPASSWORD 105
#define IDC_LABEL3 106
#define IDC_PANEL1 107
#define IDC_UPDATEBTN 108
#define IDC_PORTCOMBO 109
#define IDC_OPERATORCOMBO 110
#define IDC_LABEL4 111
#define IDC_LABEL5 112
#define IDC_PROGRESSBAR1 113
#define IDC_STATUSLAB 114

// The program's icon, the first and only one in the exe: Explorer and the
// taskbar show it.
#define IDI_ZIVIVE 1

// The Update button's picture: normal and disabled images side by side.
#define IDB_UPDATEBTN 201
