# The in-memory USB bus, shared by the USB tests, the URI fuzz harness and the stall benchmark.
add_library(km_usb_memory STATIC ${CMAKE_CURRENT_LIST_DIR}/MemoryUsbBus.cpp)
target_link_libraries(km_usb_memory PUBLIC kmdevice)
target_include_directories(km_usb_memory PUBLIC ${PROJECT_SOURCE_DIR}/tests)
km_warnings(km_usb_memory)
