/*
 * Lowers the soft file size limit for the whole process, ignoring SIGXFSZ first so that a write
 * past it returns an error; destruction restores both.
 */
#include "tests/support/FileSizeLimit.h"

#include <QtGlobal>

#include <csignal>

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &m_before) != 0)
        qFatal("getrlimit failed");
    rlimit limit = m_before;
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        qFatal("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_before);
    std::signal(SIGXFSZ, m_handler);
}
