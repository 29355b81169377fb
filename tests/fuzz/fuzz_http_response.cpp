#include "core/http/HttpError.h"
#include "core/http/HttpResponseReader.h"
#include "core/http/HttpTarget.h"

#include <QBuffer>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Runs raw response bytes, cut into pieces of chunkSize, through the reader a GET uses (redirect
// targets resolved too) and writes the stored body to body. Returns the status read, 0 when none.
int readRawResponse(const QByteArray& raw, qsizetype chunkSize, QIODevice* body)
{
    HttpResponseReader reader;
    const HttpTarget base = HttpTarget::parse("http://fuzz.invalid/dir/page.html");
    chunkSize = std::max<qsizetype>(chunkSize, 1);
    try {
        for (qsizetype offset = 0; offset < raw.size(); offset += chunkSize) {
            const QByteArrayView chunk
                = QByteArrayView(raw).sliced(offset, std::min(chunkSize, raw.size() - offset));
            const HttpResponseReader::Step step = reader.takeBytes(
                chunk, [body](QByteArrayView data) { body->write(data.data(), data.size()); });
            if (step == HttpResponseReader::Step::Redirect) {
                base.resolveLocation(reader.location());
                return reader.status();
            }
        }
        reader.takeEnd();
    } catch (const EHttpException&) {
    }
    return reader.status();
}

} // namespace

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
    const int status = readRawResponse(raw, chunkSize, &sink);
    if (status < 0 || status > 999 || body.size() > raw.size())
        __builtin_trap();
    return 0;
}
