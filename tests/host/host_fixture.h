// A host that loads the library as an application does: dlopen by file name
// (found through the library search path), then dlsym of each export by its
// exported name, with function-pointer types of its own.
#ifndef KAVO_TESTS_HOST_FIXTURE_H
#define KAVO_TESTS_HOST_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

class KavoHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        handle_ = dlopen(KAVO_HOST_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            load_error_ = dlerror();
    }
    static void TearDownTestSuite()
    {
        if (handle_)
            dlclose(handle_);
        handle_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(handle_, nullptr) << load_error_; }

    template <class Fn> Fn bind(const char *symbol)
    {
        void *p = dlsym(handle_, symbol);
        EXPECT_NE(p, nullptr) << symbol << " is not exported";
        return reinterpret_cast<Fn>(p);
    }
    bool exported(const char *symbol) { return dlsym(handle_, symbol) != nullptr; }

    static inline void *handle_ = nullptr;
    static inline std::string load_error_;
};

#endif
