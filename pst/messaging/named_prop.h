// The named-property map (node 0x61) as the property map it is stored as: bucket count,
// GUID, entry and string streams. Nothing here decodes the name-to-id entries. The map
// holds its store and is read anew by every PstStore::named_property_map call.
#pragma once

#include <memory>

#include "pst/ltp/prop_context.h"
#include "pst/messaging/store.h"
#include "pst/result.h"

namespace pst {

class PstNamedPropertyMap {
 public:
  PstNamedPropertyMap() = default;
  PstNamedPropertyMap(const PstNamedPropertyMap&) = delete;
  PstNamedPropertyMap& operator=(const PstNamedPropertyMap&) = delete;
  virtual ~PstNamedPropertyMap() = default;

  virtual std::shared_ptr<PstStore> store() const = 0;
  virtual const PropertyMap& properties() const = 0;
};

Result<std::shared_ptr<PstNamedPropertyMap>> read_named_property_map(
    std::shared_ptr<PstStore> store);

}  // namespace pst
