// Python data -> generic document value or engine value, in one pass.
//
// The same rules build either output: a Builder policy supplies the constructors,
// so the render path converts a dump straight into the engine's value without an
// intermediate document (the two are equivalent one to one). Exact built-in types
// are tested first because a validated dump almost always consists of them; the
// rule order only matters for subclasses and the abstract-class fallbacks.

#include "marshal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "args.h"
#include "types.h"
#include "vantrel/engine/value.h"

namespace vantrel::python {
namespace {

// Containers nested deeper than this fail instead of exhausting the C++ stack
// (a list that contains itself would otherwise recurse forever). Conversion
// and everything the engine later does with the value recurse once per level,
// so the cap, with the few hundred bytes each level takes, has to fit threads
// started with a small stack too (a quarter MiB is checked); the bulky and
// cold parts of a level stay out of line for that reason.
constexpr int kMaxDepth = 256;

struct DocumentBuilder {
    using Out = library::doc::Value;
    using Array = library::doc::Array;
    static Out null() { return Out(nullptr); }
    static Out boolean(bool b) { return Out(b); }
    static Out unsigned_int(std::uint64_t u) { return Out(u); }
    static Out signed_int(std::int64_t i) { return Out(i); }
    static Out floating(double d) { return Out(d); }
    static Out string(std::string_view s) { return Out(s); }
    static Out array(Array a) { return Out(std::move(a)); }
    // A mapping's entries as they are read; a repeated key keeps its last value.
    // The node is built with the key and value in place: map nodes never relocate.
    // No end-of-map hint: model dumps come in field order, rarely sorted, so a hint
    // would mostly miss and cost more than it saves.
    using Fields = library::doc::Object;
    template <class... Args>
    static Out& add_field(Fields& fields, std::string_view key, const Args&... args) {
        auto [slot, added] =
            fields.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(args...));
        if (!added) slot->second = Out(args...);
        return slot->second;
    }
    static Out object(Fields f) { return Out(std::move(f)); }
};

struct EngineBuilder {
    using Out = library::TemplateValue;
    using Array = engine::List;
    static Out null() { return Out(); }
    static Out boolean(bool b) { return Out(b); }
    static Out unsigned_int(std::uint64_t u) { return Out(u); }
    static Out signed_int(std::int64_t i) { return Out(i); }
    static Out floating(double d) { return Out(d); }
    static Out string(std::string_view s) { return Out(s); }
    static Out array(Array a) { return Out::make_list(std::move(a)); }
    // Fields arrive in the mapping's order (a model's field order, rarely sorted):
    // collected as they come, then sorted once, the last of a repeated key winning.
    using Fields = engine::Map::Entries;
    template <class... Args>
    static Out& add_field(Fields& fields, std::string_view key, const Args&... args) {
        return fields.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(args...))
            .second;
    }
    static Out object(Fields f) {
        return Out::make_map(engine::Map::from_entries(std::move(f), engine::DuplicateKeys::KeepLast));
    }
};

// Process-wide Python objects the slow paths compare against.
PyObject* load_abc(const char* name) {
    PyRef module = PyRef::steal(PyImport_ImportModule("collections.abc"));
    if (!module) return nullptr;
    return PyObject_GetAttrString(module.get(), name);
}

PyObject* sequence_abc() {
    static ProcessOnce once;
    return once.get([] { return load_abc("Sequence"); });
}
PyObject* mapping_abc() {
    static ProcessOnce once;
    return once.get([] { return load_abc("Mapping"); });
}
PyObject* max_u128() {
    static ProcessOnce once;
    return once.get([] { return PyLong_FromString("340282366920938463463374607431768211455", nullptr, 10); });
}
PyObject* min_i128() {
    static ProcessOnce once;
    return once.get([] { return PyLong_FromString("-170141183460469231731687303715884105728", nullptr, 10); });
}

std::string type_mismatch(PyObject* got, const char* expected) {
    return "unexpected type: '" + type_name_of(got) + "' object is not an instance of '" + expected + "'";
}

// Objects whose conversion runs no Python code.
bool is_leaf(PyObject* obj) {
    return PyUnicode_CheckExact(obj) || obj == Py_None || PyBool_Check(obj) || PyLong_CheckExact(obj) ||
           PyFloat_CheckExact(obj);
}

template <class B>
class Converter {
public:
    using Out = typename B::Out;

    // False with detail() set on failure; no Python exception is left pending.
    // `out` is a fresh slot holding none.
    bool convert(PyObject* obj, Out& out) {
        // Exact built-ins first: one pointer comparison each.
        if (PyUnicode_CheckExact(obj)) return convert_str(obj, out);
        if (obj == Py_None) return true;  // the slot already holds none
        if (obj == Py_True || obj == Py_False) return out = B::boolean(obj == Py_True), true;
        if (PyLong_CheckExact(obj)) return convert_int(obj, out);
        if (PyFloat_CheckExact(obj)) return convert_float(obj, out);
        if (PyDict_CheckExact(obj)) return convert_dict(obj, out);
        if (PyList_CheckExact(obj)) return convert_exact_sequence<PyList_Size, PyList_GetItem>(obj, out);
        if (PyTuple_CheckExact(obj)) return convert_exact_sequence<PyTuple_Size, PyTuple_GetItem>(obj, out);
        return convert_by_rules(obj, out);
    }

    // Converts `obj` into the slot that `emplace(args...)` constructs from `args` (an
    // empty list makes a none) and returns. A string, the commonest value, is built
    // there directly rather than moved in.
    template <class Emplace>
    bool convert_into(PyObject* obj, Emplace&& emplace) {
        if (!PyUnicode_CheckExact(obj)) return convert(obj, emplace());
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
        if (!text) return fail_from_python();
        emplace(std::string_view(text, static_cast<std::size_t>(size)));
        return true;
    }

    std::string take_detail() { return std::move(detail_); }

private:
    bool fail(std::string detail) {
        detail_ = std::move(detail);
        return false;
    }
    bool fail_from_python() { return fail(take_pending_exception()); }

    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    };

    bool too_deep() {
        if (depth_ < kMaxDepth) return false;
        return !fail("value nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }

    // The rules in their defined order, for everything that is not an exact built-in.
    [[gnu::noinline]] bool convert_by_rules(PyObject* obj, Out& out) {
        if (PyLong_Check(obj)) return convert_int(obj, out);
        if (PyList_Check(obj) || PyTuple_Check(obj)) return convert_indexed(obj, out);
        if (PyDict_Check(obj)) return convert_dict(obj, out);
        if (PyUnicode_Check(obj)) return convert_str(obj, out);
        if (PyBytes_Check(obj)) return fail("invalid type: byte array, expected any valid JSON value");
        if (PyByteArray_Check(obj)) return fail(type_mismatch(obj, "bytes"));
        if (PyFloat_Check(obj)) return convert_float(obj, out);
        if (PyAnySet_Check(obj)) return convert_iterable(obj, out);
        int is = is_instance(obj, sequence_abc());
        if (is < 0) return false;
        if (is) return convert_indexed(obj, out);
        is = is_instance(obj, mapping_abc());
        if (is < 0) return false;
        if (is) return convert_mapping(obj, out);
        PyRef fields = PyRef::steal(PyObject_GetAttrString(obj, "__dataclass_fields__"));
        if (fields) return convert_dataclass(obj, fields.get(), out);
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail_from_python();
        PyErr_Clear();
        return fail("unsupported type " + qualname_of(Py_TYPE(obj)));
    }

    int is_instance(PyObject* obj, PyObject* cls) {
        if (!cls) return fail_from_python(), -1;
        int r = PyObject_IsInstance(obj, cls);
        if (r < 0) fail_from_python();
        return r;
    }

    bool convert_str(PyObject* obj, Out& out) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
        if (!text) return fail_from_python();
        out = B::string(std::string_view(text, static_cast<std::size_t>(size)));
        return true;
    }

    [[gnu::noinline]] bool convert_int(PyObject* obj, Out& out) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) return fail_from_python();
            out = v < 0 ? B::signed_int(v) : B::unsigned_int(static_cast<std::uint64_t>(v));
            return true;
        }
        if (overflow > 0) {
            unsigned long long u = PyLong_AsUnsignedLongLong(obj);
            if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                out = B::unsigned_int(u);
                return true;
            }
        } else {
            PyLong_AsLongLong(obj);  // the interpreter's OverflowError
        }
        // Beyond 64 bits: within 128 bits the number is merely out of JSON's range;
        // beyond that the interpreter's overflow error is the detail.
        PyRef overflow_error = PyRef::steal(PyErr_GetRaisedException());
        PyObject* bound = overflow > 0 ? max_u128() : min_i128();
        if (!bound) return fail_from_python();
        int within = PyObject_RichCompareBool(obj, bound, overflow > 0 ? Py_LE : Py_GE);
        if (within < 0) return fail_from_python();
        if (within) return fail("JSON number out of range");
        if (!overflow_error) return fail("OverflowError: int too big to convert");
        PyErr_SetRaisedException(overflow_error.release());
        return fail_from_python();
    }

    bool convert_float(PyObject* obj, Out& out) {
        double d = PyFloat_AsDouble(obj);
        if (d == -1.0 && PyErr_Occurred()) return fail_from_python();
        out = std::isfinite(d) ? B::floating(d) : B::null();
        return true;
    }

    // The `n` items of a sequence, `fetch(i, hold)` giving item i (null with an
    // exception set on failure) and leaving in `hold` whatever reference keeps it
    // alive while it is converted.
    template <class Fetch>
    bool convert_items(Py_ssize_t n, std::size_t reserve, Out& out, Fetch&& fetch) {
        typename B::Array items;
        items.reserve(reserve);
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyRef hold;
            PyObject* item = fetch(i, hold);
            if (!item) return fail_from_python();
            if (!convert_into(item, [&](const auto&... args) -> Out& { return items.emplace_back(args...); }))
                return false;
        }
        out = B::array(std::move(items));
        return true;
    }

    // Exact list or tuple: the same as convert_indexed, with borrowed items. A leaf is
    // converted before anything else can run, so borrowing it is safe; an item that
    // may run Python code (and so mutate the list) is held for its conversion.
    template <Py_ssize_t (*Size)(PyObject*), PyObject* (*GetItem)(PyObject*, Py_ssize_t)>
    bool convert_exact_sequence(PyObject* obj, Out& out) {
        if (too_deep()) return false;
        DepthGuard guard(depth_);
        Py_ssize_t n = Size(obj);
        if (n < 0) return fail_from_python();
        return convert_items(n, static_cast<std::size_t>(n), out, [&](Py_ssize_t i, PyRef& hold) {
            // A list shortened meanwhile by user code fails here with IndexError, as
            // an item fetch by index would.
            PyObject* item = GetItem(obj, i);
            if (item && !is_leaf(item)) hold = PyRef::borrow(item);
            return item;
        });
    }

    // list, tuple and other sequences: the length once, then each item by index.
    bool convert_indexed(PyObject* obj, Out& out) {
        if (too_deep()) return false;
        DepthGuard guard(depth_);
        Py_ssize_t n = PySequence_Size(obj);
        if (n < 0) return fail_from_python();
        // A user sequence may report any length; reserve only what a real one plausibly
        // holds and let the item fetches decide.
        const auto reserve = static_cast<std::size_t>(std::min<Py_ssize_t>(n, 4096));
        return convert_items(n, reserve, out, [&](Py_ssize_t i, PyRef& hold) {
            hold = PyRef::steal(PySequence_GetItem(obj, i));
            return hold.get();
        });
    }

    bool convert_iterable(PyObject* obj, Out& out) {
        if (too_deep()) return false;
        DepthGuard guard(depth_);
        PyRef it = PyRef::steal(PyObject_GetIter(obj));
        if (!it) return fail_from_python();
        typename B::Array items;
        while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
            items.emplace_back();
            if (!convert(item.get(), items.back())) return false;
        }
        if (PyErr_Occurred()) return fail_from_python();
        out = B::array(std::move(items));
        return true;
    }

    // Stores one entry. The key's text is copied before the value is converted, so
    // only the value needs to stay alive meanwhile.
    bool put(typename B::Fields& fields, PyObject* key, PyObject* value) {
        if (!PyUnicode_CheckExact(key) && !PyUnicode_Check(key)) return fail(type_mismatch(key, "str"));
        Py_ssize_t size = 0;
        const char* name = PyUnicode_AsUTF8AndSize(key, &size);
        if (!name) return fail_from_python();
        const std::string_view key_text(name, static_cast<std::size_t>(size));
        return convert_into(value,
                            [&](const auto&... args) -> Out& { return B::add_field(fields, key_text, args...); });
    }

    bool convert_dict(PyObject* obj, Out& out) {
        if (too_deep()) return false;
        DepthGuard guard(depth_);
        if constexpr (std::is_same_v<B, EngineBuilder>) {
            if (auto done = convert_leaf_record(obj, out)) return *done;
        }
        typename B::Fields fields;
        if constexpr (requires { fields.reserve(std::size_t{}); })
            fields.reserve(static_cast<std::size_t>(PyDict_Size(obj)));
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(obj, &pos, &key, &value)) {
            // Converting a container or a foreign object may run Python code that
            // mutates the dict; hold our own reference to such a value meanwhile.
            PyRef hold = is_leaf(value) ? PyRef() : PyRef::borrow(value);
            if (!put(fields, key, value)) return false;
        }
        out = B::object(std::move(fields));
        return true;
    }

    // A small dict of scalars and strings under str keys (a model's leaf fields, the
    // commonest record) is built straight in key order: its keys are read and ordered
    // first, then each entry is built in its final place, so no entry is moved by a
    // sort. Converting such values runs no Python code, so the borrowed keys and
    // values stay valid throughout, and giving up part way has no effect: a failing
    // value is left to the general path, which reports the first failure in the
    // dict's order. Nullopt when the dict was not converted here.
    static constexpr Py_ssize_t kMaxLeafRecord = 16;
    [[gnu::noinline]] std::optional<bool> convert_leaf_record(PyObject* obj, Out& out) {
        const Py_ssize_t n = PyDict_Size(obj);
        if (n < 2 || n > kMaxLeafRecord) return std::nullopt;
        PyObject* keys[kMaxLeafRecord];  // left uninitialised: only the first `count` are used
        PyObject* values[kMaxLeafRecord];
        std::size_t count = 0;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(obj, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key) || !is_leaf(value)) return std::nullopt;
            if (count == static_cast<std::size_t>(n)) return std::nullopt;  // only a changed dict gets here
            keys[count] = key;
            values[count] = value;
            ++count;
        }
        if (!shape_.matches(keys, count) && !shape_.learn(keys, count)) return std::nullopt;
        // Exact str keys of one dict have distinct texts, so the entries come out
        // strictly ascending (which B::object checks rather than trusts).
        typename B::Fields fields;
        fields.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = shape_.order[k];
            if (!convert_into(values[i], [&](const auto&... args) -> Out& {
                    return B::add_field(fields, shape_.text(i), args...);
                })) {
                detail_.clear();
                return std::nullopt;
            }
        }
        out = B::object(std::move(fields));
        return true;
    }

    // The keys of the last leaf record, their texts and their order. The items of
    // one list of models share their key objects (field names are interned, a JSON
    // decoder reuses its keys), so the next record usually needs neither the texts
    // nor the sort again. A reference to each key is held, so no key can be freed
    // and its address reused by another string while it is kept here.
    struct RecordShape {
        std::size_t count = 0;
        PyObject* keys[kMaxLeafRecord];
        const char* texts[kMaxLeafRecord];
        std::size_t sizes[kMaxLeafRecord];
        std::uint8_t order[kMaxLeafRecord];  // order[k]: the key that sorts k-th

        RecordShape() = default;
        RecordShape(const RecordShape&) = delete;
        RecordShape& operator=(const RecordShape&) = delete;
        ~RecordShape() { forget(); }

        std::string_view text(std::size_t i) const { return {texts[i], sizes[i]}; }

        bool matches(PyObject* const* other, std::size_t n) const {
            return n == count && std::equal(other, other + n, keys);
        }

        // False, with no Python exception left pending, when a key has no UTF-8
        // text; the general path meets that key again, in its turn.
        bool learn(PyObject* const* other, std::size_t n) {
            forget();
            for (std::size_t i = 0; i < n; ++i) {
                Py_ssize_t size = 0;
                const char* t = PyUnicode_AsUTF8AndSize(other[i], &size);
                if (!t) {
                    PyErr_Clear();
                    return false;
                }
                texts[i] = t;
                sizes[i] = static_cast<std::size_t>(size);
            }
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t j = i;
                for (; j > 0 && engine::keys::less(text(i), text(order[j - 1])); --j) order[j] = order[j - 1];
                order[j] = static_cast<std::uint8_t>(i);
            }
            for (std::size_t i = 0; i < n; ++i) {
                Py_INCREF(other[i]);
                keys[i] = other[i];
            }
            count = n;
            return true;
        }

        void forget() {
            for (std::size_t i = 0; i < count; ++i) Py_DECREF(keys[i]);
            count = 0;
        }
    };

    bool convert_mapping(PyObject* obj, Out& out) {
        if (too_deep()) return false;
        DepthGuard guard(depth_);
        PyRef keys = PyRef::steal(PyObject_CallMethod(obj, "keys", nullptr));
        if (!keys) return fail_from_python();
        PyRef values = PyRef::steal(PyObject_CallMethod(obj, "values", nullptr));
        if (!values) return fail_from_python();
        PyRef key_it = PyRef::steal(PyObject_GetIter(keys.get()));
        if (!key_it) return fail_from_python();
        PyRef value_it = PyRef::steal(PyObject_GetIter(values.get()));
        if (!value_it) return fail_from_python();
        typename B::Fields fields;
        while (PyRef key = PyRef::steal(PyIter_Next(key_it.get()))) {
            PyRef value = PyRef::steal(PyIter_Next(value_it.get()));
            if (!value) break;
            if (!put(fields, key.get(), value.get())) return false;
        }
        if (PyErr_Occurred()) return fail_from_python();
        out = B::object(std::move(fields));
        return true;
    }

    bool convert_dataclass(PyObject* obj, PyObject* fields, Out& out) {
        if (too_deep()) return false;
        DepthGuard guard(depth_);
        PyRef dict = PyRef::steal(PyObject_GetAttrString(obj, "__dict__"));
        if (!dict) return fail_from_python();
        PyRef it = PyRef::steal(PyObject_GetIter(fields));
        if (!it) return fail_from_python();
        typename B::Fields entries;
        while (PyRef name = PyRef::steal(PyIter_Next(it.get()))) {
            if (!PyUnicode_Check(name.get())) return fail(type_mismatch(name.get(), "str"));
            PyRef value = PyRef::steal(PyObject_GetItem(dict.get(), name.get()));
            if (!value) return fail_from_python();
            if (!put(entries, name.get(), value.get())) return false;
        }
        if (PyErr_Occurred()) return fail_from_python();
        out = B::object(std::move(entries));
        return true;
    }

    std::string detail_;
    int depth_ = 0;
    RecordShape shape_;
};

}  // namespace

// A Python value can hold one object many times over (`[text] * 1000`), and each
// conversion copies every occurrence; one too large for the memory at hand fails like
// any other value that cannot be converted, with a detail that quotes nothing.
constexpr std::string_view kOutOfMemory = "out of memory converting the value";

std::expected<library::doc::Value, std::string> to_document(PyObject* obj) try {
    Converter<DocumentBuilder> converter;
    library::doc::Value out;
    if (!converter.convert(obj, out)) return std::unexpected(converter.take_detail());
    return out;
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
}

std::expected<library::TemplateValue, library::PromptError> marshal_value(PyObject* obj) try {
    Converter<EngineBuilder> converter;
    library::TemplateValue out;
    if (!converter.convert(obj, out))
        return std::unexpected(
            library::PromptError::load("could not marshal Python value: " + converter.take_detail()));
    return out;
} catch (const std::bad_alloc&) {
    return std::unexpected(library::PromptError::load("could not marshal Python value: " + std::string(kOutOfMemory)));
}

PyRef from_document(const library::doc::Value& value) {
    using Kind = library::doc::Kind;
    switch (value.kind()) {
        case Kind::Null: return PyRef::borrow(Py_None);
        case Kind::Bool: return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
        case Kind::Unsigned: return PyRef::steal(PyLong_FromUnsignedLongLong(value.as_unsigned()));
        case Kind::Signed: return PyRef::steal(PyLong_FromLongLong(value.as_signed()));
        case Kind::Float: return PyRef::steal(PyFloat_FromDouble(value.as_float()));
        case Kind::String: return str_from(value.as_string());
        case Kind::Array: {
            const auto& items = value.as_array();
            PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
            if (!list) return {};
            for (std::size_t i = 0; i < items.size(); ++i) {
                PyRef item = from_document(items[i]);
                if (!item) return {};
                PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
            }
            return list;
        }
        case Kind::Object: {
            PyRef dict = PyRef::steal(PyDict_New());
            if (!dict) return {};
            for (const auto& [key, item] : value.as_object()) {
                PyRef k = str_from(key);
                PyRef v = from_document(item);
                if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return {};
            }
            return dict;
        }
    }
    return PyRef::borrow(Py_None);
}

}  // namespace vantrel::python
