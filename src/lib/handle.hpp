#pragma once
// Owning wrappers for C pointers from GLib, GObject and friends. One idiom for
// every pointer the shell owns: a unique_ptr with a stateless release functor.

#include <glib-object.h>

#include <memory>

namespace tarvik {

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T *pointer) const noexcept {
        if (pointer != nullptr) {
            Release(pointer);
        }
    }
};

template <typename T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

template <typename T>
void unref_object(T *object) noexcept {
    g_object_unref(object);
}

// A strong reference to a GObject; adopts the reference it is given.
template <typename T>
using ObjectRef = Handle<T, unref_object<T>>;

// Takes an extra reference, for objects the shell keeps but did not create.
template <typename T>
ObjectRef<T> share(T *object) {
    return ObjectRef<T>(object != nullptr ? static_cast<T *>(g_object_ref(object)) : nullptr);
}

using ErrorPtr = Handle<GError, g_error_free>;
using MainContextPtr = Handle<GMainContext, g_main_context_unref>;
using SourcePtr = Handle<GSource, g_source_unref>;
using OptionContextPtr = Handle<GOptionContext, g_option_context_free>;
using BytesPtr = Handle<GBytes, g_bytes_unref>;

}  // namespace tarvik
