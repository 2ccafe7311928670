/* Starts and stops a kernel through the installed library: what a program
 * built against the installed headers and libcawvapi.so can do without a
 * repository. Prints "ok" and exits 0 when every step did as documented. */
#include <stdio.h>

#include <cawvapi.h>

int main(void) {
  TNGWV_HANDLE kernel = 0;
  int32_t rc = TNGWV_Kernel_Start("consumer", &kernel, 0);
  if (rc != CAWV_OK || kernel == 0) {
    fprintf(stderr, "TNGWV_Kernel_Start: %d, handle %u\n", (int)rc, (unsigned)kernel);
    return 1;
  }
  rc = TNGWV_Kernel_Stop(&kernel);
  if (rc != CAWV_OK || kernel != 0) {
    fprintf(stderr, "TNGWV_Kernel_Stop: %d, handle %u\n", (int)rc, (unsigned)kernel);
    return 1;
  }
  /* A released handle is no kernel any more. */
  rc = TNGWV_Kernel_Stop(&kernel);
  if (rc != CAWV_E_BAD_HANDLE) {
    fprintf(stderr, "TNGWV_Kernel_Stop of a released handle: %d\n", (int)rc);
    return 1;
  }
  puts("ok");
  return 0;
}
