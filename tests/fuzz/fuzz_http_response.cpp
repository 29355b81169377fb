#include "HttpCli.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

// First byte picks how the response is cut into reads, so line and header ends fall across pieces.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunkSize = data[0] == 0 ? 16384 : data[0];
    const QByteArray raw(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QByteArray body;
    QBuffer sink(&body);
    sink.open(QIODevice::WriteOnly);
    const int status = THttpCli::readRawResponse(raw, chunkSize, &sink);
    if (status < 0 || status > 999 || body.size() > raw.size())
        __builtin_trap();
    return 0;
}
