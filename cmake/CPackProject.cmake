# Read by cpack after its -D options. For a debug-symbols package the DEB generator copies the
# symbols out of the unstripped binaries and then strips them itself; binaries stripped on
# install would leave it nothing to copy.
if(CPACK_DEBIAN_DEBUGINFO_PACKAGE)
  set(CPACK_STRIP_FILES OFF)
endif()
