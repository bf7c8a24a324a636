#pragma once
// Which language pack the user's locale asks for, on a first start.
#include <QString>

// The pack index (combo-box order) for one POSIX locale name such as
// "ko_KR.UTF-8" or "zh_HK", or -1 when no pack speaks it.
int PackForLocale(const QString& name);

// The pack the environment asks for, the way message catalogues are chosen:
// the first usable of LC_ALL, LC_MESSAGES and LANG decides; unless that is
// the C locale, the LANGUAGE list comes first. -1 when none matches.
int PackForEnvironment();
