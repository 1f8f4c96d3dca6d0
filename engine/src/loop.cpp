// The `loop` object of for loops: position attributes, cycle(), changed()
// and, in recursive loops, loop(iterable).
#include <typeinfo>

#include "renderer.h"

namespace vantrel::engine::detail {

class LoopObject final : public Object {
 public:
  LoopObject(Renderer& r, const ForStmt* s, std::shared_ptr<const List> items, std::size_t depth)
      : r_(r), stmt_(s), items_(std::move(items)), depth_(depth) {}

  std::string_view type_name() const override { return "loop"; }
  bool callable() const override { return true; }

  std::expected<Value, Error> get_attr(Context&, std::string_view name) const override {
    Value v;
    if (!attribute(name, v)) return Value::undefined();
    return v;
  }

  // False for a name the loop does not have.
  bool attribute(std::string_view name, Value& out) const {
    const auto n = static_cast<std::int64_t>(items_->size());
    const auto i = static_cast<std::int64_t>(index0_);
    if (name == "index") out = Value(i + 1);
    else if (name == "index0") out = Value(i);
    else if (name == "revindex") out = Value(n - i);
    else if (name == "revindex0") out = Value(n - i - 1);
    else if (name == "first") out = Value(i == 0);
    else if (name == "last") out = Value(i == n - 1);
    else if (name == "length") out = Value(n);
    else if (name == "depth") out = Value(static_cast<std::int64_t>(depth_) + 1);
    else if (name == "depth0") out = Value(static_cast<std::int64_t>(depth_));
    else if (name == "previtem") out = i > 0 ? (*items_)[index0_ - 1] : Value::undefined();
    else if (name == "nextitem") out = i + 1 < n ? (*items_)[index0_ + 1] : Value::undefined();
    else return false;
    return true;
  }

  std::expected<Value, Error> call(Context&, const CallArgs& args) override {
    if (!stmt_->recursive)
      return std::unexpected(make_error(ErrorKind::InvalidOperation, "the loop is not recursive"));
    if (args.positional.size() != 1 || !args.keyword.empty())
      return std::unexpected(make_error(args.positional.size() > 1 ? ErrorKind::TooManyArguments
                                                                     : ErrorKind::MissingArgument,
                                        "loop() takes exactly one iterable"));
    std::string out;
    auto r = r_.exec_for(stmt_, args.positional[0], depth_ + 1, out);
    if (!r) return std::unexpected(r.error());
    return Value(std::move(out));
  }

  std::expected<Value, Error> call_method(Context& ctx, std::string_view name, const CallArgs& args) override {
    if (name == "cycle") {
      if (!args.keyword.empty())
        return std::unexpected(make_error(ErrorKind::BadArgument, "cycle() takes no keyword arguments"));
      if (args.positional.empty())
        return std::unexpected(make_error(ErrorKind::MissingArgument, "no items for cycling given"));
      return args.positional[index0_ % args.positional.size()];
    }
    if (name == "changed") {
      if (!args.keyword.empty())
        return std::unexpected(make_error(ErrorKind::BadArgument, "changed() takes no keyword arguments"));
      bool same = has_last_ && last_.size() == args.positional.size();
      for (std::size_t k = 0; same && k < last_.size(); ++k) same = equals(last_[k], args.positional[k]);
      if (same) return Value(false);
      last_.assign(args.positional.begin(), args.positional.end());
      has_last_ = true;
      return Value(true);
    }
    return Object::call_method(ctx, name, args);
  }

  void append_printed(std::string& out) const override {
    out += "<LoopContext ";
    out += std::to_string(index0_ + 1);
    out += '/';
    out += std::to_string(items_->size());
    out += '>';
  }

  void set_index(std::size_t i) { index0_ = i; }
  // `loop.changed(loop)` makes the object hold itself; dropping the stored
  // arguments when the loop ends breaks that cycle.
  void finish() { List().swap(last_); }

 private:
  Renderer& r_;
  const ForStmt* stmt_;
  std::shared_ptr<const List> items_;
  std::size_t depth_;
  std::size_t index0_ = 0;
  List last_;
  bool has_last_ = false;
};

std::shared_ptr<Object> make_loop(Renderer& r, const ForStmt* s, std::shared_ptr<const List> items,
                                  std::size_t depth) {
  return std::make_shared<LoopObject>(r, s, std::move(items), depth);
}

bool loop_attribute(const Object& obj, std::string_view name, Value& out) {
  if (typeid(obj) != typeid(LoopObject)) return false;
  return static_cast<const LoopObject&>(obj).attribute(name, out);
}

void loop_set_index(Object& loop, std::size_t index0) { static_cast<LoopObject&>(loop).set_index(index0); }

void loop_finish(Object& loop) { static_cast<LoopObject&>(loop).finish(); }

}  // namespace vantrel::engine::detail
