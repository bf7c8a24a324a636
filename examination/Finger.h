#pragma once
// The finger a picture or clip was taken of: 2 to 5 of each hand, thumbs
// when a clinic wants them. Codes ("R2", "L5") are what the register, the
// sidecars and the export carry.
#include <QString>
#include <QLatin1StringView>
#include <QStringView>
#include <array>

namespace exam {

enum class Finger { None = 0, R1, R2, R3, R4, R5, L1, L2, L3, L4, L5 };

// The eight fingers of a nail-fold examination, in the order of the keys 1 to 8.
constexpr std::array<Finger, 8> kExaminedFingers = {Finger::R2, Finger::R3, Finger::R4, Finger::R5,
                                                    Finger::L2, Finger::L3, Finger::L4, Finger::L5};

// "R2", "L5", "" for None.
QString FingerCode(Finger f);
// None for anything that is not a code.
Finger FingerFromCode(QStringView code);
Finger FingerFromCode(QLatin1StringView code);
// Key 1..8 names R2..R5, L2..L5; None otherwise.
Finger FingerForKey(int key);
bool IsRightHand(Finger f);
// 1 (thumb) to 5 (little finger), 0 for None.
int FingerDigit(Finger f);

}  // namespace exam
