#pragma once
// Finding a window's parts by their objectName in window tests.
#include <gtest/gtest.h>

#include <QObject>
#include <QString>

namespace tbm::test {

// Finds a child by objectName; fails the test when it is missing.
template <typename T>
T* Child(const QObject& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << "no " << name;
  return child;
}

}  // namespace tbm::test
