# Run by `cmake --install`: writes the D-Bus activation file of the application, naming the
# executable under the prefix of this install. Takes QUORVELLE_SERVICE_TEMPLATE,
# QUORVELLE_BINDIR and QUORVELLE_DATADIR (relative to the prefix, or absolute) from the
# build's install script.
set(bindir "${QUORVELLE_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(servicesdir "${QUORVELLE_DATADIR}/dbus-1/services")
if(NOT IS_ABSOLUTE "${servicesdir}")
  set(servicesdir "${CMAKE_INSTALL_PREFIX}/${servicesdir}")
endif()

# DESTDIR stages the files elsewhere; the file still names the path they will run from.
set(QUORVELLE_INSTALLED_EXECUTABLE "${bindir}/Quorvelle")
set(service "$ENV{DESTDIR}${servicesdir}/app.quorvelle.Quorvelle.service")
message(STATUS "Installing: ${service}")
configure_file("${QUORVELLE_SERVICE_TEMPLATE}" "${service}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${service}")
