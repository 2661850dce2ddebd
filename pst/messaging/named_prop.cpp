/*
 * Reads a store's named-property node into a property map and wraps it, with the store, in a map
 * object. The store's format picks the Unicode or Ansi instantiation of NamedPropertyMapImpl. Both
 * instantiations hold the same store pointer and property map, and in this code the format changes
 * nothing else.
 */
#include "pst/messaging/named_prop.h"

#include <utility>

#include "pst/messaging/node_reader.h"

namespace pst {
namespace {

template <PstFormat F>
class NamedPropertyMapImpl final : public PstNamedPropertyMap {
 public:
  NamedPropertyMapImpl(std::shared_ptr<PstStore> store, PropertyMap properties)
      : store_(std::move(store)), properties_(std::move(properties)) {}

  std::shared_ptr<PstStore> store() const override { return store_; }
  const PropertyMap& properties() const override { return properties_; }

 private:
  std::shared_ptr<PstStore> store_;
  PropertyMap properties_;
};

template <PstFormat F>
Result<std::shared_ptr<PstNamedPropertyMap>> make_map(std::shared_ptr<PstStore> store,
                                                      PropertyMap properties) {
  return std::shared_ptr<PstNamedPropertyMap>(
      std::make_shared<NamedPropertyMapImpl<F>>(std::move(store), std::move(properties)));
}

}  // namespace

Result<std::shared_ptr<PstNamedPropertyMap>> read_named_property_map(
    std::shared_ptr<PstStore> store) {
  // store must be non-null, since it is dereferenced before any check.
  PST_TRY(PropertyMap properties, read_node_properties(*store->pst_file(), kNameToIdMapNode));
  if (store->format() == PstFormat::Unicode) {
    return make_map<PstFormat::Unicode>(std::move(store), std::move(properties));
  }
  return make_map<PstFormat::Ansi>(std::move(store), std::move(properties));
}

}  // namespace pst
