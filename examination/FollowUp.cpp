#include "examination/FollowUp.h"

#include <algorithm>

namespace exam {

bool EarlierPicturesOf(ExaminationStore& store, const QString& customer, qint64 examination, Finger finger,
                       EarlierPictures* out)
{
    *out = {};
    std::vector<HistoryEntry> history;
    if (!store.History(customer, &history))
        return false;
    // Newest first: the earlier ones follow the examination under way.
    auto it = history.begin();
    if (examination != 0) {
        it = std::find_if(history.begin(), history.end(),
                          [&](const HistoryEntry& h) { return h.exam.id == examination; });
        if (it == history.end())
            return true;   // not this customer's: nothing is offered
        ++it;
    }
    auto hasFinger = [finger](const HistoryEntry& h) {
        if (finger == Finger::None)
            return h.pictures > 0;
        return std::any_of(h.fingers.begin(), h.fingers.end(),
                           [finger](const HistoryEntry::FingerLine& l) { return l.finger == finger && l.pictures > 0; });
    };
    it = std::find_if(it, history.end(), hasFinger);
    if (it == history.end())
        return true;
    std::vector<MediaRecord> media;
    if (!store.Media(it->exam.id, &media))
        return false;
    out->exam = it->exam;
    for (MediaRecord& m : media)
        if (m.kind == MediaKind::Picture && (finger == Finger::None || m.finger == finger))
            out->pictures.push_back(std::move(m));
    return true;
}

}  // namespace exam
