#include "tavlo/parser/raw/pdf_object.h"

#include <gtest/gtest.h>

namespace tavlo::parser::raw {
namespace {

TEST(PdfObject, AccessorsMatchTheAlternative) {
  PdfDict d;
  d.entries["Type"] = PdfObject::name("Page");
  d.entries["Count"] = PdfObject(int64_t{3});
  PdfObject dict(d);
  ASSERT_NE(dict.as_dict(), nullptr);
  EXPECT_EQ(*dict.dict_of()->get("Type")->as_name(), "Page");
  EXPECT_EQ(dict.dict_of()->get("Count")->as_number(), 3.0);
  EXPECT_EQ(dict.dict_of()->get("Missing"), nullptr);
  EXPECT_EQ(dict.as_stream(), nullptr);

  PdfObject stream(PdfStream{d, {1, 2, 3}});
  EXPECT_EQ(stream.as_dict(), nullptr);
  EXPECT_EQ(stream.dict_of()->entries.size(), 2u);

  PdfObject ref(ObjectId{12, 0});
  EXPECT_EQ(ref.as_ref()->to_string(), "(12, 0)");
  EXPECT_FALSE(ref.as_int().has_value());
  EXPECT_TRUE(PdfObject().is_null());
  EXPECT_EQ(PdfObject(2.5).as_number(), 2.5);
  EXPECT_FALSE(PdfObject(2.5).as_int().has_value());
}

TEST(PdfObject, KeysIterateInByteOrder) {
  PdfDict d;
  d.entries["b"] = PdfObject();
  d.entries["\xE9"] = PdfObject();  // a high byte sorts after ASCII
  d.entries["A"] = PdfObject();
  std::string order;
  for (const auto& [k, v] : d.entries) order += k;
  EXPECT_EQ(order, "Ab\xE9");
}

TEST(PdfObject, CloneIsDeep) {
  PdfArray a;
  a.items.push_back(PdfObject::string("x"));
  PdfObject original(a);
  PdfObject copy = original.clone();
  std::get<PdfArray>(copy.value()).items.clear();
  EXPECT_EQ(original.as_array()->items.size(), 1u);
}

}  // namespace
}  // namespace tavlo::parser::raw
