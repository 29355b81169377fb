# Fails when a file includes a header of a layer above its own (a control that includes
# "ui/Main.h", the core that includes a window). Run: cmake -DROOT=<source tree> -P CheckLayers.cmake
# Each folder, most specific first, with the layers its files may include.
set(layers
    "core/http/tls/=core/http/TlsSession.h core/http/tls/"
    "core/http/=core/http/ core/Error.h core/SjisCodec.h"
    "core/=core/"
    "print/=core/ print/"
    "ui/controls/=core/ ui/controls/"
    "ui/=core/ print/ ui/"
    "app/=core/ print/ ui/ app/"
    "tools/=core/ tools/ ui/controls/AppIcon.h")

set(faults "")
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/app/* ${ROOT}/core/* ${ROOT}/print/* ${ROOT}/ui/* ${ROOT}/tools/*)
list(FILTER sources INCLUDE REGEX "\\.(cpp|h|in)$")
foreach(source IN LISTS sources)
    set(allowed "")
    foreach(layer IN LISTS layers)
        string(REPLACE "=" ";" pair "${layer}")
        list(GET pair 0 folder)
        list(GET pair 1 may)
        string(FIND "${source}" "${folder}" at)
        if(at EQUAL 0)
            string(REPLACE " " ";" allowed "${may}")
            break()
        endif()
    endforeach()
    # Both forms: <ui/Main.h> reaches the same file as "ui/Main.h".
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
        if(NOT header MATCHES "/")
            continue() # a file the build generates (moc), or a library's own header
        endif()
        if(line MATCHES "<" AND NOT header MATCHES "^(app|core|print|ui|tools|tests|bench)/")
            continue() # a library's header (<boost/beast/http.hpp>, <qt6keychain/keychain.h>)
        endif()
        set(ok FALSE)
        foreach(prefix IN LISTS allowed)
            string(FIND "${header}" "${prefix}" at)
            if(at EQUAL 0)
                set(ok TRUE)
            endif()
        endforeach()
        if(NOT ok)
            string(APPEND faults "${source} includes \"${header}\", which its layer may not\n")
        endif()
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "${faults}")
endif()
