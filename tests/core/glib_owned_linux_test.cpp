// The owner of GLib references and memory: reference counts of plain GObjects, floating ones
// sunk, and every way a held value is given back exactly once.

#include "core/glib_owned_linux.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using core::glib::OwnedObject;

guint refCount(gpointer object) { return G_OBJECT(object)->ref_count; }

// Notes when an object is finalised, without holding a reference of its own.
struct Finalised {
  explicit Finalised(GObject* object) { g_object_weak_ref(object, note, this); }
  static void note(gpointer data, GObject*) { static_cast<Finalised*>(data)->done = true; }
  bool done = false;
};

GObject* newObject() { return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)); }

// GInitiallyUnowned is abstract: a type of our own over it, as a widget is.
GType floatingType() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_INITIALLY_UNOWNED, "VeskTestFloating", sizeof(GInitiallyUnownedClass), nullptr,
      sizeof(GInitiallyUnowned), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

TEST(GlibOwned, AdoptTakesTheCallersReferenceAndDropsItOnce) {
  GObject* object = newObject();
  Finalised finalised(object);
  {
    OwnedObject<GObject> owned = core::glib::adopt(object);
    EXPECT_EQ(owned.get(), object);
    EXPECT_EQ(refCount(object), 1u);
    OwnedObject<GObject> moved(std::move(owned));
    EXPECT_EQ(owned.get(), nullptr);
    EXPECT_FALSE(owned);
    EXPECT_EQ(moved.get(), object);
    EXPECT_EQ(refCount(object), 1u);
  }
  EXPECT_TRUE(finalised.done);
}

TEST(GlibOwned, RefAddsAReferenceOfItsOwn) {
  GObject* object = newObject();
  Finalised finalised(object);
  {
    OwnedObject<GObject> second = core::glib::ref(object);
    EXPECT_EQ(refCount(object), 2u);
  }
  EXPECT_EQ(refCount(object), 1u);
  EXPECT_FALSE(finalised.done);
  OwnedObject<GObject> last = core::glib::ref(object);
  g_object_unref(object);
  EXPECT_FALSE(finalised.done);
  last.reset();
  EXPECT_TRUE(finalised.done);
  EXPECT_FALSE(core::glib::ref<GObject>(nullptr));
}

TEST(GlibOwned, RefSinkTakesAFloatingReferenceAndAddsToAnOwnedOne) {
  GObject* floating = G_OBJECT(g_object_new(floatingType(), nullptr));
  ASSERT_TRUE(g_object_is_floating(floating));
  Finalised floatingFinalised(floating);
  {
    OwnedObject<GObject> sunk = core::glib::refSink(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(refCount(floating), 1u);
  }
  EXPECT_TRUE(floatingFinalised.done);

  GObject* plain = newObject();
  {
    OwnedObject<GObject> sunk = core::glib::refSink(plain);
    EXPECT_EQ(refCount(plain), 2u);
  }
  EXPECT_EQ(refCount(plain), 1u);
  g_object_unref(plain);
}

TEST(GlibOwned, ReleaseHandsTheReferenceOver) {
  GObject* object = newObject();
  Finalised finalised(object);
  GObject* handed = nullptr;
  {
    OwnedObject<GObject> owned = core::glib::adopt(object);
    handed = owned.release();
    EXPECT_FALSE(owned);
  }
  EXPECT_EQ(handed, object);
  EXPECT_FALSE(finalised.done);
  EXPECT_EQ(refCount(object), 1u);
  g_object_unref(handed);
  EXPECT_TRUE(finalised.done);
}

TEST(GlibOwned, MoveAssignmentDropsWhatWasHeldAndKeepsASelfMove) {
  GObject* first = newObject();
  GObject* second = newObject();
  Finalised firstFinalised(first), secondFinalised(second);
  OwnedObject<GObject> owner = core::glib::adopt(first);
  OwnedObject<GObject> other = core::glib::adopt(second);
  owner = std::move(other);
  EXPECT_TRUE(firstFinalised.done);
  EXPECT_FALSE(secondFinalised.done);
  EXPECT_EQ(owner.get(), second);
  OwnedObject<GObject>& same = owner;
  owner = std::move(same);
  EXPECT_EQ(owner.get(), second);
  EXPECT_EQ(refCount(second), 1u);
  owner.reset();
  EXPECT_TRUE(secondFinalised.done);
}

// A release call that records what it was given, for the template's own rules.
std::vector<int*> released;
void noteRelease(int* held) { released.push_back(held); }
using OwnedInt = core::glib::Owned<int, core::glib::ReleaseWith<noteRelease>>;

TEST(GlibOwned, EachHeldValueIsGivenBackExactlyOnce) {
  released.clear();
  int a = 0, b = 0, c = 0;
  {
    OwnedInt owned(&a);
    owned.reset(&b);
    EXPECT_EQ(released, std::vector<int*>{&a});
    int** slot = owned.out();  // an out-parameter drops what was there before it is filled
    EXPECT_EQ(released, (std::vector<int*>{&a, &b}));
    EXPECT_EQ(*slot, nullptr);
    *slot = &c;
    EXPECT_EQ(owned.get(), &c);
    OwnedInt empty;
    empty.reset();
    OwnedInt moved(std::move(empty));
    EXPECT_EQ(released.size(), 2u);
  }
  EXPECT_EQ(released, (std::vector<int*>{&a, &b, &c}));
}

TEST(GlibOwned, AnErrorFilledThroughOutIsFreed) {
  core::glib::OwnedError error;
  g_set_error_literal(error.out(), G_FILE_ERROR, G_FILE_ERROR_FAILED, "erster");
  ASSERT_TRUE(error);
  EXPECT_STREQ(error.get()->message, "erster");
  // The first error is freed before the second is set (g_set_error refuses a filled one);
  // a leak of either shows under the address sanitizer.
  g_set_error_literal(error.out(), G_FILE_ERROR, G_FILE_ERROR_FAILED, "zweiter");
  EXPECT_STREQ(error.get()->message, "zweiter");
  core::glib::OwnedText text(g_strdup("Text"));
  EXPECT_STREQ(text.get(), "Text");
}

}  // namespace
