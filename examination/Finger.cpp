#include "examination/Finger.h"

namespace exam {

QString FingerCode(Finger f)
{
    if (f == Finger::None)
        return QString();
    return QString(IsRightHand(f) ? u'R' : u'L') + QString::number(FingerDigit(f));
}

Finger FingerFromCode(QStringView code)
{
    if (code.size() != 2 || code[1] < u'1' || code[1] > u'5')
        return Finger::None;
    const int digit = code[1].unicode() - u'0';
    if (code[0] == u'R')
        return Finger(int(Finger::R1) + digit - 1);
    if (code[0] == u'L')
        return Finger(int(Finger::L1) + digit - 1);
    return Finger::None;
}

Finger FingerForKey(int key)
{
    return key >= 1 && key <= 8 ? kExaminedFingers[size_t(key - 1)] : Finger::None;
}

bool IsRightHand(Finger f) { return f >= Finger::R1 && f <= Finger::R5; }

int FingerDigit(Finger f)
{
    if (f == Finger::None)
        return 0;
    return IsRightHand(f) ? int(f) - int(Finger::R1) + 1 : int(f) - int(Finger::L1) + 1;
}

}  // namespace exam
