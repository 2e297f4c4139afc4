#pragma once
// One visitor from several lambdas, for std::visit over a variant: each
// alternative goes to the lambda that takes it, and an alternative that none
// takes fails to compile.
//
//   std::visit(Overloaded{[](const A&) { ... }, [](const B& b) { ... }}, value);

namespace launcher_core {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace launcher_core
