#pragma once

#include <QString>

// A file below tests/data, e.g. "tls/ca.pem"; CTest passes the folder in NIBORA_TEST_DATA.
inline QString testDataFile(const QString& relative)
{
    return qEnvironmentVariable("NIBORA_TEST_DATA") + QLatin1Char('/') + relative;
}
