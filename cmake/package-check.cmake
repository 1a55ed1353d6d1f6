# Read by cpack before it packs anything: a build with the test probe never becomes a package.
if(CPACK_KOVRIX_TEST_PROBE)
  message(FATAL_ERROR "This build has the test probe compiled in; packages are built with -DKOVRIX_TEST_PROBE=OFF "
                      "(scripts/package.sh does that)")
endif()
