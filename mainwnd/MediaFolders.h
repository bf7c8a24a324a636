#pragma once
// The current customer's picture and clip folders below the media roots.
#include <QString>

// A customer name made safe as one path component: no separators, no "..",
// no control characters, never empty. Every folder built from a customer
// name goes through this.
QString SafePathName(const QString& name);

struct CustomerFolders {
    QString image;
    QString video;
};

// <root>/<safe name>, or <root>/Guest when no customer was chosen.
CustomerFolders MakeCustomerFolders(const QString& imageRoot, const QString& videoRoot,
                                    bool memberSelected, const QString& memberName);

// Creates the folder when missing; a failure is ignored (returns false).
bool EnsureFolder(const QString& folder);

// Full path of the last "*.bmp" file of the folder in name order (the order
// in which the old platform's file search returned them), "" when none.
QString FindLastBitmap(const QString& folder);
