#pragma once
// The current customer's picture and clip folders below the media roots.
// Their names (SafePathName, MakeCustomerFolders) are the examination record's.
#include "examination/CustomerFolder.h"

#include <QString>

// Creates the folder when missing; a failure is ignored (returns false).
bool EnsureFolder(const QString& folder);

// Full path of the last "*.bmp" file of the folder in name order (the order
// in which the old platform's file search returned them), "" when none.
QString FindLastBitmap(const QString& folder);
