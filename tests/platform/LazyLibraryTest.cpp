/*
 * Tests LazyLibrary on three tables of function pointers, each naming a library and its package
 * and filling its pointers through resolve. One table uses a real math library, one a library that
 * does not exist, and one a symbol that no library defines. open hands back a result whose
 * functions() is null and whose missing() describes the failure whenever the library or any symbol
 * cannot be found.
 */
#include "platform/LazyLibrary.h"

#include <gtest/gtest.h>


// A function no library defines, declared so that a table can name it like a real one.
extern "C" double km_absent_function(double);

namespace km {
namespace {

struct Present {
  static constexpr LibraryName kLibrary{"libm.so.6", "libc6"};
  double (*cos)(double) = nullptr;
  void resolve(LibrarySymbols& symbol) { symbol("cos", cos); }
};

struct AbsentLibrary {
  static constexpr LibraryName kLibrary{"libkm-absent.so.0", "libkm-absent0"};
  double (*cos)(double) = nullptr;
  void resolve(LibrarySymbols& symbol) { symbol("cos", cos); }
};

struct AbsentFunction {
  // Even with Binding::Lazy, the unresolvable km_absent_function makes open report the whole table
  // as missing, so the caller gets no table holding a pointer it cannot call.
  static constexpr LibraryName kLibrary{"libm.so.6", "libc6", Binding::Lazy};
  double (*cos)(double) = nullptr;
  KM_LAZY_POINTER(km_absent_function)
  void resolve(LibrarySymbols& symbol) {
    symbol("cos", cos);
    KM_LAZY_RESOLVE(km_absent_function)
  }
};

TEST(LazyLibrary, ResolvesTheFunctionsOfALibraryThatIsThere) {
  const auto& library = LazyLibrary<Present>::open();
  ASSERT_NE(library.functions(), nullptr);
  EXPECT_FALSE(library.missing());
  EXPECT_DOUBLE_EQ(library.functions()->cos(0.0), 1.0);
  // A second open yields the very same object.
  EXPECT_EQ(&LazyLibrary<Present>::open(), &library);
}

TEST(LazyLibrary, AMissingLibraryIsNamedWithItsPackage) {
  const auto& library = LazyLibrary<AbsentLibrary>::open();
  EXPECT_EQ(library.functions(), nullptr);
  ASSERT_TRUE(library.missing());
  EXPECT_EQ(library.missing()->library, "libkm-absent.so.0");
  EXPECT_EQ(library.missing()->package, "libkm-absent0");
  EXPECT_NE(library.missing()->error.find("libkm-absent.so.0"), std::string::npos) << library.missing()->error;
  EXPECT_NE(MissingLibraryText(*library.missing()).find("(package libkm-absent0)"), std::string::npos);
}

TEST(LazyLibrary, AMissingFunctionIsReportedNotCalled) {
  const auto& library = LazyLibrary<AbsentFunction>::open();
  EXPECT_EQ(library.functions(), nullptr);
  ASSERT_TRUE(library.missing());
  EXPECT_EQ(library.missing()->library, "libm.so.6");
  EXPECT_NE(library.missing()->error.find("km_absent_function"), std::string::npos) << library.missing()->error;
}

}  // namespace
}  // namespace km
