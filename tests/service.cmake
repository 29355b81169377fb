# The stand-in member site, driven as a subprocess over loopback.
nibora_add_test(NAME test_sampleservice SOURCES test_sampleservice.cpp TIMEOUT 60)
