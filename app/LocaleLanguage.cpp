#include "LocaleLanguage.h"
#include <QStringList>
#include <QtGlobal>

int PackForLocale(const QString& name)
{
    // ll[_CC][.codeset][@modifier]
    QString base = name.section('@', 0, 0).section('.', 0, 0);
    const QString lang = base.section('_', 0, 0).toLower();
    const QString region = base.section('_', 1, 1).toUpper();
    if (lang == QLatin1String("zh")) {
        if (region == QLatin1String("TW") || region == QLatin1String("HK") || region == QLatin1String("MO"))
            return 1;
        return 0;   // CN, SG and a bare "zh" write Simplified
    }
    if (lang == QLatin1String("en"))
        return 2;
    if (lang == QLatin1String("ko"))
        return 3;
    if (lang == QLatin1String("es"))
        return 4;
    return -1;
}

int PackForEnvironment()
{
    QString locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = qEnvironmentVariable(var);
        if (!locale.isEmpty())
            break;
    }
    const bool plainC = locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX")
                        || locale.startsWith(QLatin1String("C."));
    if (!plainC) {
        for (const QString& entry : qEnvironmentVariable("LANGUAGE").split(':', Qt::SkipEmptyParts)) {
            const int pack = PackForLocale(entry);
            if (pack >= 0)
                return pack;
        }
    }
    return plainC ? -1 : PackForLocale(locale);
}
