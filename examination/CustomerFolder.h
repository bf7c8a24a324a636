#pragma once
// Each customer's picture and clip folders below the media roots, named from
// the customer's number and whole name ("0005 María-José Pérez Sanz"), so no
// two customers share one; the guest's are "Guest". Folders made by earlier
// versions (named after the first 19 characters of the name) are adopted
// when exactly one customer matches them; a rename moves the folders along.
#include <QString>
#include <QStringList>
#include <vector>

// A text made safe as one path component: no separators, no "..", no control
// characters, none of the characters other file systems refuse (a folder is
// often copied to a stick), never empty. Every folder built from a customer
// goes through this.
QString SafePathName(const QString& name);

struct CustomerFolders {
    QString image;
    QString video;
};

// "<number> <name>" made safe; the name alone when there is no number.
QString CustomerFolderName(const QString& number, const QString& name);
// <root>/<CustomerFolderName>, or <root>/Guest when no customer was chosen.
CustomerFolders MakeCustomerFolders(const QString& imageRoot, const QString& videoRoot, bool memberSelected,
                                    const QString& number, const QString& name);

namespace exam {

constexpr int kLegacyNameLength = 19;

// The folder name an earlier version gave this customer: the name cut to 19
// UTF-16 units (never half a character), made safe.
QString LegacyFolderName(const QString& name);

struct CustomerKey {
    QString number;
    QString name;
};

// What a folder operation did and what it left alone, for the operator.
struct FolderReport {
    QStringList moved;      // "old -> new"
    QStringList leftAlone;  // a line each: what was not touched and why
    bool ok() const { return leftAlone.isEmpty(); }
};

// Moves the folder `from` to `to`: a rename when `to` does not exist, else
// each entry that `to` lacks is moved in and `from` removed when emptied.
// An entry of the same name in both is never replaced: it stays in `from`
// and is reported. Nothing is ever deleted.
void MoveFolder(const QString& from, const QString& to, FolderReport& report);

// In both roots, every folder whose name is the old-style name of exactly one
// customer (and not the current name of any) becomes that customer's folder;
// a folder that several customers' old-style names match is left alone and
// reported.
FolderReport AdoptLegacyFolders(const QString& imageRoot, const QString& videoRoot,
                                const std::vector<CustomerKey>& customers);

// The folders of a customer whose name changed follow the new name.
FolderReport FollowRename(const QString& imageRoot, const QString& videoRoot, const QString& number,
                          const QString& oldName, const QString& newName);

// A deleted customer's kept folders are set aside under
// "<folder> (deleted yyyy-MM-dd)" so that a later customer given the same
// number and name never finds them as its own.
FolderReport SetAsideFolders(const QString& imageRoot, const QString& videoRoot, const QString& number,
                             const QString& name, const QString& day);
// The customer's pictures, clips and reports removed with the folders.
FolderReport RemoveFolders(const QString& imageRoot, const QString& videoRoot, const QString& number,
                           const QString& name);

// Pictures (.bmp) and clips (.avi) in a customer's folders.
struct FolderCounts {
    int pictures = 0, clips = 0;
};
FolderCounts CountMedia(const CustomerFolders& f);

}  // namespace exam
