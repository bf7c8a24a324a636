#pragma once
// What a follow-up compares a finger with: the pictures of the same finger
// from the customer's latest earlier examination that has any.
#include "examination/ExaminationStore.h"

#include <vector>

namespace exam {

struct EarlierPictures {
    Examination exam;                      // id 0: none
    std::vector<MediaRecord> pictures;     // in the order taken
};

// The pictures of `finger` from the customer's latest examination before
// `examination` that has pictures of it; with Finger::None, the pictures of
// the latest earlier examination with any. examination 0: every examination
// counts as earlier. False with store.Error() when the register fails.
bool EarlierPicturesOf(ExaminationStore& store, const QString& customer, qint64 examination, Finger finger,
                       EarlierPictures* out);

}  // namespace exam
