#pragma once
// The preparation of a nail-fold examination as clinics record it, each item
// yes, no or not asked.
namespace exam {

enum class Answer { NotAsked, Yes, No };

struct Checklist {
    Answer acclimatised = Answer::NotAsked;       // at least 15 minutes at 20 to 22 °C
    Answer noSmokingCaffeine = Answer::NotAsked;  // no smoking or caffeine in the hours before
    Answer noManicure = Answer::NotAsked;         // no manicure or cuticle injury in the weeks before
};

}  // namespace exam
