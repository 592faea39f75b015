/*
 * Defines the process-wide pool pointer, which starts out null.
 */
#include "imaging/custommm.h"

TCustomMM* GlobalMM = nullptr;
