# Build variants: one sanitizer per build tree (the test command builds one
# tree of each), and warnings as errors.
if(NIMBREL_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NIMBREL_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT NIMBREL_SANITIZER STREQUAL "")
  message(FATAL_ERROR "Unknown NIMBREL_SANITIZER: ${NIMBREL_SANITIZER}")
endif()

# Warnings as errors (the ci preset): every target of this project is ours,
# the imported host and FFmpeg targets and the compiler checks of
# find_package are left as they are.
option(NIMBREL_WERROR "Treat compiler warnings in our targets as errors" OFF)
if(NIMBREL_WERROR)
  add_compile_options(-Werror)
endif()
