// The shared library the tools load: every operation by name, nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(ExportsTest, TheSharedLibraryExportsTheOperationsOnly) {
  void* library = dlopen(CAWV_CLIENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"TNGWV_Kernel_Start", "TNGWV_Repository_ConnectAndSignOn", "TNGWV_ObjectCriteria_Allocate",
        "TNGWV_ObjectCriteria_Add", "TNGWV_ObjectPropertyList_Allocate",
        "TNGWV_ObjectPropertyList_Add", "TNGWV_StatusText_GetStatusNumber", "TNGWV_Object_Update",
        "TNGWV_Repository_GetNativeError", "TNGWV_ObjectCriteria_Clear",
        "TNGWV_ObjectPropertyList_Free", "TNGWV_ObjectCriteria_Free", "TNGWV_Repository_Disconnect",
        "TNGWV_Kernel_Stop"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  // Internals stay inside: the handle table's reset and a store function.
  for (const char* name : {"_ZN4cawv11HandleTable5ResetEv", "_ZN4cawv18ResetClientLibraryEv",
                           "_ZN4cawv14RepositoryHomeB5cxx11Ev"}) {
    EXPECT_EQ(dlsym(library, name), nullptr) << name;
  }
  dlclose(library);
}

}  // namespace
