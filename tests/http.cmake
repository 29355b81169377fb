nibora_add_test(NAME test_httpcli SOURCES test_httpcli.cpp TIMEOUT 60)
nibora_add_test(NAME test_httptarget SOURCES test_httptarget.cpp)
nibora_add_test(NAME test_httpresponsereader SOURCES test_httpresponsereader.cpp)
