// Resource ids of the operator window. Plain #defines: the resource compiler reads
// this file too.
#pragma once

#define IDD_MAIN 101
#define IDI_MERVYX 1

#define IDC_START 3
#define IDC_STOP 4
#define IDC_HLDS_RUNNING 1000
#define IDC_ACTIVE_CLIENTS 1001
#define IDC_INTERNAL_ADDRESS 1002
#define IDC_EXTERNAL_ADDRESS 1003
#define IDC_EXIT 1004
#define IDC_SERVER_PUBLIC 1005
#define IDC_STATUS 1006

// Labels and the group box have no id of their own.
#define IDC_NONE (-1)
