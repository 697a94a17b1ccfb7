# The 808 calibration defaults are our own file; the programs find them in the Resources
# folder at the top of the build, as an installed program finds them beside itself.
configure_file("${CMAKE_SOURCE_DIR}/Resources/Eight08Calibration/defaults.json"
               "${CMAKE_BINARY_DIR}/Resources/Eight08Calibration/defaults.json" COPYONLY)
