/* A libsane.so.1 whose listing crashes, as a faulty backend's does inside the real one. */
#include <sane/sane.h>
#include <signal.h>

SANE_Status sane_init(SANE_Int* version, SANE_Auth_Callback authorize) {
  (void)authorize;
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  return SANE_STATUS_GOOD;
}

SANE_Status sane_get_devices(const SANE_Device*** list, SANE_Bool local) {
  (void)list;
  (void)local;
  raise(SIGSEGV);
  return SANE_STATUS_GOOD;
}

void sane_exit(void) {}

SANE_String_Const sane_strstatus(SANE_Status status) {
  (void)status;
  return "";
}
