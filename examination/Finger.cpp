#include "examination/Finger.h"

namespace exam {

QString FingerCode(Finger f)
{
    if (f == Finger::None)
        return QString();
    return QString(IsRightHand(f) ? u'R' : u'L') + QString::number(FingerDigit(f));
}

namespace {

Finger FromCode(qsizetype size, char16_t hand, char16_t digit)
{
    if (size != 2 || digit < u'1' || digit > u'5')
        return Finger::None;
    const int d = digit - u'0';
    if (hand == u'R')
        return Finger(int(Finger::R1) + d - 1);
    if (hand == u'L')
        return Finger(int(Finger::L1) + d - 1);
    return Finger::None;
}

}  // namespace

Finger FingerFromCode(QStringView code)
{
    return code.size() == 2 ? FromCode(2, code[0].unicode(), code[1].unicode()) : Finger::None;
}

Finger FingerFromCode(QLatin1StringView code)
{
    return code.size() == 2 ? FromCode(2, char16_t(uchar(code[0].toLatin1())), char16_t(uchar(code[1].toLatin1())))
                            : Finger::None;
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
