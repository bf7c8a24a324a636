// Worklist answers as they come off the network: an entry is kept only
// with a usable patient id and name, and every kept text is within what
// the register may hold.
#include "dicom/Worklist.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool HasControl(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto e = ParseWorklistAnswerBytes(data, size);
    if (!e)
        return 0;
    if (e->patientId.isEmpty() || e->patientId.size() > 64 || HasControl(e->patientId))
        std::abort();
    if (e->displayName.isEmpty() || e->displayName.size() > 50 || e->patientName.size() > 194)
        std::abort();
    if (!e->sex.isNull() && e->sex != u'M' && e->sex != u'F' && e->sex != u'O')
        std::abort();
    if (e->studyUid.size() > 64)
        std::abort();
    RegisterNameFromPersonName(e->patientName);
    return 0;
}
