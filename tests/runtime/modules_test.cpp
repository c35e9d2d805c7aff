// Module records: one instance a record, made on first use, and reset_modules putting every
// instance made back to its load values.
#include <gtest/gtest.h>

#include <string>

#include "runtime/modules.hpp"

namespace {

struct first_record {
  int value = 1;
  std::string text = "load";
  void reset() { *this = first_record{}; }
};

struct second_record {
  double value = 0.5;
  void reset() { *this = second_record{}; }
};

TEST(Modules, ResetPutsEveryInstanceMadeBackToItsLoadValues) {
  first_record& a = rt::module_instance<first_record>();
  EXPECT_EQ(&a, &rt::module_instance<first_record>());  // one instance
  a.value = 7;
  a.text = "changed";
  rt::reset_modules();
  EXPECT_EQ(a.value, 1);
  EXPECT_EQ(a.text, "load");

  // An instance made after the first reset is registered too, and both are reset again.
  second_record& b = rt::module_instance<second_record>();
  b.value = 3.0;
  a.value = 9;
  rt::reset_modules();
  EXPECT_EQ(b.value, 0.5);
  EXPECT_EQ(a.value, 1);
}

} // namespace
