# The certificate authority of the fake service and the local development
# service. It is made in the build tree at build time, so that no key is ever
# committed; clients trust it through KORVELAN_CA_FILE and never switch
# certificate checks off. Its name constraints let it vouch for this machine
# alone (localhost and 127.0.0.1), so that a development build that trusts
# it trusts nothing more for any other host.
if(TARGET korvelan_test_ca)
  return()
endif()

find_program(KORVELAN_OPENSSL openssl REQUIRED)
set(_ca_dir ${CMAKE_BINARY_DIR}/test_ca)
set(KORVELAN_TEST_CA_DIR ${_ca_dir} CACHE INTERNAL "Folder of the test certificate authority")
set(KORVELAN_TEST_CA_FILE ${_ca_dir}/ca.pem CACHE INTERNAL "PEM of the test certificate authority")
set(_ca_ext ${CMAKE_CURRENT_LIST_DIR}/test_ca_server.ext)
set(_ca_curve -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

file(MAKE_DIRECTORY ${_ca_dir})
add_custom_command(
  OUTPUT ${_ca_dir}/ca.pem ${_ca_dir}/ca.key ${_ca_dir}/server.pem ${_ca_dir}/server.key
  COMMAND ${KORVELAN_OPENSSL} req -x509 ${_ca_curve} -keyout ca.key -out ca.pem -days 3650 -sha256
          -subj "/O=Korvelan tests/CN=Korvelan Test Authority"
          -addext "basicConstraints=critical,CA:TRUE"
          -addext "keyUsage=critical,keyCertSign,cRLSign"
          -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255"
  COMMAND ${KORVELAN_OPENSSL} req -new ${_ca_curve} -keyout server.key -out server.csr
          -subj "/O=Korvelan tests/CN=localhost"
  COMMAND ${KORVELAN_OPENSSL} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2
          -days 825 -sha256 -extfile ${_ca_ext} -out server.pem
  WORKING_DIRECTORY ${_ca_dir}
  DEPENDS ${_ca_ext} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Making the test certificate authority"
  VERBATIM)
add_custom_target(korvelan_test_ca DEPENDS ${_ca_dir}/ca.pem ${_ca_dir}/server.pem ${_ca_dir}/server.key)
