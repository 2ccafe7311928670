// A small client of the shared library for the tests that need several
// processes: signs on and updates one object a number of times.
//   cawvapi_update_probe REPOSITORY USER PASSWORD CLASS OBJECT TIMES
// Exit code 0 when every call returned 0; otherwise the failing call and its
// code are printed and the exit code is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cawvapi.h"

namespace {

int Failed(const char* what, int32_t rc) {
  std::printf("%s returned %d\n", what, rc);
  return 1;
}

int Run(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s REPOSITORY USER PASSWORD CLASS OBJECT TIMES\n", argv[0]);
    return 2;
  }
  const char* object = argv[5];
  int times = std::atoi(argv[6]);
  char context[80];  // "probe-" and the object name
  std::snprintf(context, sizeof context, "probe-%.60s", object);

  TNGWV_HANDLE kernel = 0, repository = 0, criteria = 0, list = 0;
  int32_t rc = TNGWV_Kernel_Start(context, &kernel, 0);
  if (rc != 0) return Failed("TNGWV_Kernel_Start", rc);
  rc = TNGWV_Repository_ConnectAndSignOn(kernel, argv[1], &repository, argv[2], argv[3]);
  if (rc != 0) return Failed("TNGWV_Repository_ConnectAndSignOn", rc);
  rc = TNGWV_ObjectCriteria_Allocate(&criteria, 1);
  if (rc != 0) return Failed("TNGWV_ObjectCriteria_Allocate", rc);
  rc = TNGWV_ObjectCriteria_Add(criteria, "name", 0, static_cast<int32_t>(std::strlen(object) + 1),
                                object, 0, 1);
  if (rc != 0) return Failed("TNGWV_ObjectCriteria_Add", rc);
  rc = TNGWV_ObjectPropertyList_Allocate(&list, 1);
  if (rc != 0) return Failed("TNGWV_ObjectPropertyList_Allocate", rc);
  for (int32_t i = 1; i <= times; ++i) {
    rc = TNGWV_ObjectPropertyList_Add(list, "severity", 1, 4, &i, 0);
    if (rc != 0) return Failed("TNGWV_ObjectPropertyList_Add", rc);
    int32_t count = 0;
    rc = TNGWV_Object_Update(repository, argv[4], criteria, list, &count);
    if (rc != 0) return Failed("TNGWV_Object_Update", rc);
    if (count != 1) return Failed("TNGWV_Object_Update count", count);
  }
  TNGWV_ObjectPropertyList_Free(&list);
  TNGWV_ObjectCriteria_Free(&criteria);
  TNGWV_Repository_Disconnect(&repository);
  TNGWV_Kernel_Stop(&kernel);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
