# One replay test: the target's replay program over its corpus, with a temp folder of its own
# (TMPDIR), which must be empty again once the program has ended, its exit handlers included: a
# target that leaves a file or folder behind fails as one that breaks a property does.
#   cmake -DREPLAY=<program> -DCORPUS=<folder> -DTEMP=<folder> -P replay.cmake
file(REMOVE_RECURSE "${TEMP}")
file(MAKE_DIRECTORY "${TEMP}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${TEMP} ${REPLAY} ${CORPUS} RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the replay failed: ${status}")
endif()
file(GLOB left LIST_DIRECTORIES true "${TEMP}/*" "${TEMP}/.*")
if(left)
  message(FATAL_ERROR "the replay left this behind in its temp folder: ${left}")
endif()
file(REMOVE_RECURSE "${TEMP}")
