/*
 * Turns a customer's number and name into a folder name, and moves, merges, counts or removes the
 * folders of that name under the picture and clip roots. Customer names pass through SafePathName,
 * so a folder is found again only while the cleaning rules there stay the same. Adopting, renaming
 * and setting aside all end in MoveFolder, run once for each root that is set, with the outcome
 * gathered in one FolderReport. Nothing is kept between calls; the disk is the only state.
 */
#include "examination/CustomerFolder.h"

#include <QDir>
#include <QFileInfo>
#include <map>

QString SafePathName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
            c == u'>' || c == u'|')
            out += u'_';
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == QChar(0))
            continue;
        else
            out += c;
    }
    // Runs after control and format characters are dropped, since one of those between two dots
    // would otherwise hide a "..". Three dots become "_.", four become "__".
    while (out.contains(QStringLiteral("..")))
        out.replace(QStringLiteral(".."), QStringLiteral("_"));
    out = out.trimmed();
    // A file name holds 255 bytes; the number and a 50-character name fit.
    while (out.toUtf8().size() > 200)
        out.chop(out.size() >= 2 && out.at(out.size() - 1).isLowSurrogate() ? 2 : 1);
    // A name made only of spaces or control characters ends here. With an empty leaf the path
    // would be the media root itself, and RemoveFolders would then work on the whole root.
    if (out.isEmpty() || out == QStringLiteral("."))
        out = QStringLiteral("_");
    return out;
}

QString CustomerFolderName(const QString& number, const QString& name)
{
    const QString n = number.trimmed();
    return SafePathName(n.isEmpty() ? name : n + u' ' + name.trimmed());
}

// Builds the two paths and creates nothing on disk. Without a selected member, number and name are
// ignored.
CustomerFolders MakeCustomerFolders(const QString& imageRoot, const QString& videoRoot, bool memberSelected,
                                    const QString& number, const QString& name)
{
    const QString leaf = memberSelected ? CustomerFolderName(number, name) : QStringLiteral("Guest");
    return {imageRoot + u'/' + leaf, videoRoot + u'/' + leaf};
}

namespace exam {

namespace {

// The media roots that are set: an empty one would mean the current folder.
QStringList Roots(const QString& imageRoot, const QString& videoRoot)
{
    QStringList r;
    for (const QString& root : {imageRoot, videoRoot})
        if (!root.isEmpty())
            r << root;
    return r;
}

}  // namespace

QString LegacyFolderName(const QString& name)
{
    qsizetype n = std::min<qsizetype>(name.size(), kLegacyNameLength);
    // When units 19 and 20 form one surrogate pair, the cut moves back to 18 units. A name that
    // fits whole is not touched.
    if (n > 0 && n < name.size() && name.at(n - 1).isHighSurrogate())
        --n;
    return SafePathName(name.left(n));
}

// A source that is missing, is a link or already is the target is passed over without a report
// line. A merge can fill both lists: one line in moved if at least one entry went over, and one in
// leftAlone for each entry that stayed.
void MoveFolder(const QString& from, const QString& to, FolderReport& report)
{
    const QFileInfo src(from);
    if (!src.isDir() || src.isSymLink() || QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath())
        return;
    if (!QFileInfo::exists(to)) {
        if (QDir().rename(from, to))
            report.moved << from + QStringLiteral(" -> ") + to;
        else
            report.leftAlone << from + QStringLiteral(": cannot be renamed to ") + to;
        return;
    }
    if (!QFileInfo(to).isDir()) {
        report.leftAlone << from + QStringLiteral(": ") + to + QStringLiteral(" is not a folder");
        return;
    }
    QDir dir(from);
    bool movedAny = false;
    for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString target = to + u'/' + entry;
        // exists() follows links and answers no for a dangling one, so the link test keeps such a
        // name from being taken as free.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            report.leftAlone << from + u'/' + entry + QStringLiteral(": ") + target + QStringLiteral(" exists");
            continue;
        }
        if (QDir().rename(from + u'/' + entry, target))
            movedAny = true;
        else
            report.leftAlone << from + u'/' + entry + QStringLiteral(": cannot be moved");
    }
    if (movedAny)
        report.moved << from + QStringLiteral(" -> ") + to;
    QDir().rmdir(from);   // only when emptied
}

FolderReport AdoptLegacyFolders(const QString& imageRoot, const QString& videoRoot,
                                const std::vector<CustomerKey>& customers)
{
    FolderReport report;
    // Folder names present in either root, other than the guest's.
    QStringList present;
    for (const QString& root : Roots(imageRoot, videoRoot))
        for (const QString& d : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (d != QLatin1String("Guest") && !present.contains(d))
                present << d;
    if (present.isEmpty())
        return report;
    std::map<QString, std::vector<size_t>> byLegacy;
    std::map<QString, bool> current;
    // Gives each folder on disk an empty list, so the loop below matches customers only against
    // names that are really there.
    for (const QString& d : present)
        byLegacy[d];
    for (size_t i = 0; i < customers.size(); ++i) {
        const QString now = CustomerFolderName(customers[i].number, customers[i].name);
        if (byLegacy.count(now))
            current[now] = true;
        const auto it = byLegacy.find(LegacyFolderName(customers[i].name));
        if (it != byLegacy.end())
            it->second.push_back(i);
    }
    for (auto& [folder, matches] : byLegacy) {
        if (matches.empty() || current.count(folder))
            continue;   // not made the old way, or already someone's folder
        // Customers whose names agree in the first 19 units meet here, and the folder name cannot
        // tell whose pictures it holds.
        if (matches.size() > 1) {
            QStringList who;
            for (size_t i : matches)
                who << CustomerFolderName(customers[i].number, customers[i].name);
            report.leftAlone << folder + QStringLiteral(": the names of ") + who.join(QStringLiteral(", ")) +
                    QStringLiteral(" all begin so; left as it is");
            continue;
        }
        const CustomerKey& c = customers[matches.front()];
        const QString to = CustomerFolderName(c.number, c.name);
        // The folder may exist in only one root; MoveFolder skips the other.
        for (const QString& root : Roots(imageRoot, videoRoot))
            MoveFolder(root + u'/' + folder, root + u'/' + to, report);
    }
    return report;
}

FolderReport FollowRename(const QString& imageRoot, const QString& videoRoot, const QString& number,
                          const QString& oldName, const QString& newName)
{
    FolderReport report;
    const QString from = CustomerFolderName(number, oldName), to = CustomerFolderName(number, newName);
    // Cleaned names are compared, so a change from "A:B" to "A*B" gives "A_B" both times and moves
    // nothing.
    if (from == to)
        return report;
    for (const QString& root : Roots(imageRoot, videoRoot))
        MoveFolder(root + u'/' + from, root + u'/' + to, report);
    return report;
}

FolderReport SetAsideFolders(const QString& imageRoot, const QString& videoRoot, const QString& number,
                             const QString& name, const QString& day)
{
    FolderReport report;
    const QString leaf = CustomerFolderName(number, name);
    for (const QString& root : Roots(imageRoot, videoRoot)) {
        const QString from = root + u'/' + leaf;
        if (!QFileInfo(from).isDir())
            continue;
        QString to = root + u'/' + leaf + QStringLiteral(" (deleted ") + day + u')';
        // A second folder set aside on the same day ends in ", 2)", the next in ", 3)". The name
        // must be free, or MoveFolder would merge the pictures of two deleted customers. Each root
        // counts for itself.
        for (int n = 2; QFileInfo::exists(to); ++n)
            to = root + u'/' + leaf + QStringLiteral(" (deleted ") + day + QStringLiteral(", %1)").arg(n);
        MoveFolder(from, to, report);
    }
    return report;
}

FolderReport RemoveFolders(const QString& imageRoot, const QString& videoRoot, const QString& number,
                           const QString& name)
{
    FolderReport report;
    const QString leaf = CustomerFolderName(number, name);
    for (const QString& root : Roots(imageRoot, videoRoot)) {
        const QString folder = root + u'/' + leaf;
        const QFileInfo fi(folder);
        // A linked folder is skipped, so nothing behind the link is deleted.
        if (!fi.isDir() || fi.isSymLink())
            continue;
        // removeRecursively goes on past an entry it cannot delete and returns false at the end,
        // so part of the folder may be gone even when this reports a failure.
        if (QDir(folder).removeRecursively())
            report.moved << folder + QStringLiteral(" removed");
        else
            report.leftAlone << folder + QStringLiteral(": not everything could be removed");
    }
    return report;
}

// Looks at the top level only, and a missing folder counts as 0. The name filters ignore case, so
// "X.BMP" is counted too.
FolderCounts CountMedia(const CustomerFolders& f)
{
    FolderCounts c;
    c.pictures = int(QDir(f.image).entryList({QStringLiteral("*.bmp")}, QDir::Files).size());
    c.clips = int(QDir(f.video).entryList({QStringLiteral("*.avi")}, QDir::Files).size());
    return c;
}

}  // namespace exam
