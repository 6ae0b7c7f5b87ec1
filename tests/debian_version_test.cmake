# The Debian package's version is the program's: the newest entry of debian/changelog must carry
# the version the build stamps into the programs (the project version in CMakeLists.txt, four
# numbers), so that a package never installs programs that report another version.
# Run by CTest as: cmake -DCHANGELOG=debian/changelog -DVERSION=a.b.c.d -P debian_version_test.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${CHANGELOG}" text LIMIT 200)
if(NOT text MATCHES "^quorvel \\(([^)]+)\\) [a-z-]+; urgency=[a-z]+\n")
  message(FATAL_ERROR "${CHANGELOG}: the first line is not a Debian changelog entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} is at version ${CMAKE_MATCH_1}, the programs at ${VERSION}: "
                      "add a changelog entry for ${VERSION} (dch -v ${VERSION}), or mend "
                      "project(... VERSION) in CMakeLists.txt")
endif()
