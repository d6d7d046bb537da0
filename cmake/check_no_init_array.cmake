# A reset restores firmware globals from their start-up image; a dynamic initialiser would not run
# again, so the firmware object must carry none. (Sanitizer builds add their own constructors.)
if(SANITIZE)
    return()
endif()
execute_process(COMMAND ${READELF} -S -W ${OBJ} OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.init_array")
    message(FATAL_ERROR "firmware globals need constant initialisation: ${OBJ} has .init_array")
endif()
