// Areas and layers as users see them: with the bindings that hang under the layers, and with the
// areas' cover images.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/keyed_locks.h"
#include "services/control/bindings/fetcher.h"
#include "services/control/images/image_store.h"
#include "services/control/layout/layout_store.h"

namespace velmor::control {

class LayoutService;

// Every area as GetAreas() gives it, read and written one at a time, so that a long layout is never
// held whole. A cheap copy; the service must outlive it.
class AreaListing {
 public:
  // Writes the areas as one JSON array. An area deleted meanwhile is left out; one that cannot be
  // read ends the listing short, with its error.
  Status WriteTo(Writer& out) const;

 private:
  friend class LayoutService;
  AreaListing(const LayoutService& layout, std::vector<std::string> ids,
              std::shared_ptr<const VirtualDeviceCollection> bindings)
      : layout_(&layout), ids_(std::move(ids)), bindings_(std::move(bindings)) {}

  const LayoutService* layout_;
  std::vector<std::string> ids_;
  std::shared_ptr<const VirtualDeviceCollection> bindings_;  // Fetched once, for all of them.
};

// All methods may be called from any thread. Those that take a context ask the device managers for
// their bindings, once; a manager that does not answer makes nothing fail. A list that cannot be
// read is empty, but for the listings that the routes answer, where it is a failure. Failures are
// worded for users: "fail to get area (<id>)".
class LayoutService {
 public:
  // The fetcher and the images must outlive the service.
  LayoutService(LayoutStore store, const VirtualDeviceFetcher& fetcher, ImageStore& images)
      : store_(std::move(store)), fetcher_(fetcher), images_(images) {}

  // Fail with "area not found" and "layer not found", of the kind kErrResourceNotFound, and with a
  // failure of their own when the store cannot tell.
  Status RequireArea(std::string_view id) const;
  Status RequireLayer(std::string_view id) const;

  // An area's cover reads kOwnImageCover for as long as it has an image.
  std::vector<Area> GetAreas(const Context& context) const;
  // As GetAreas(), but an area or a layer that cannot be read fails the whole, with the store's
  // error, where GetAreas() leaves it out: for a figure that must not count what it cannot read.
  Result<std::vector<Area>> ReadAreas(const Context& context) const;
  Result<AreaListing> ListAreas(const Context& context) const;
  Result<Area> GetArea(const Context& context, std::string_view id) const;
  // Creating and changing fail with kErrParameter for a name longer than 1000 bytes, and for a
  // layer's kind too, before anything is written.
  Result<Area> CreateArea(const AreaOptions& options) const;

  // An area whose cover is then not kOwnImageCover loses its image.
  Result<Area> UpdateArea(const Context& context, const std::string& id,
                          const AreaOptions& options) const;
  Result<std::vector<Area>> UpdateAreas(const Context& context, const AreaChanges& changes) const;

  // Its layers and its image go with it; their bindings stay with the managers.
  Status DeleteArea(std::string_view id) const;

  // These also set the area's cover: to kOwnImageCover, and to 0. The area must exist. A missing
  // image is "image not found", of the kind kErrResourceNotFound.
  Status SaveAreaImage(const std::string& id, std::string_view bytes) const;
  Status DeleteAreaImage(const std::string& id) const;
  Result<std::string> GetAreaImagePath(std::string_view id) const;

  Result<std::vector<Layer>> GetLayers(const Context& context) const;
  Result<std::vector<Layer>> GetLayersOfArea(const Context& context,
                                             std::string_view area_id) const;
  Result<Layer> GetLayer(const Context& context, std::string_view id) const;
  Result<Layer> GetLayerWithoutDevices(std::string_view id) const;
  Result<Layer> CreateLayer(const LayerOptions& options, std::string_view area_id) const;

  // Makes a layer of the same name, order and kind in an area, which may be the layer's own. A
  // name stored before names were bounded is copied as it is.
  Result<Layer> CloneLayer(std::string_view id, std::string_view area_id) const;

  Result<Layer> UpdateLayer(const Context& context, const std::string& id,
                            const LayerOptions& options) const;
  Result<std::vector<Layer>> UpdateLayers(const Context& context,
                                          const LayerChanges& changes) const;

  // Its bindings stay with the managers.
  Status DeleteLayer(std::string_view id) const;

  // Holds the areas of `area_ids`, in the order that every holder takes them. A binding's move into
  // an area and the deletion of the area or of one of its layers each hold the area from their
  // look at its layers and bindings to their last change, so that a move never lands in a layer
  // deleted meanwhile, and a deletion never misses a binding moved in meanwhile.
  Result<std::vector<KeyedLocks::Held>> HoldPlaces(std::vector<std::string> area_ids) const;

 private:
  friend class AreaListing;

  std::vector<Area> WithLayers(const Context& context, std::vector<Area> areas) const;
  std::vector<Layer> WithBindings(const Context& context, std::vector<Layer> layers) const;
  // Gives `area` its layers and their bindings; `bindings` is called only when it has a layer.
  using BindingSource = std::function<const VirtualDeviceCollection&()>;
  // An area whose layers cannot be read is left with none, and the store's error is given.
  Status FillArea(Area& area, const BindingSource& bindings) const;

  // An area's cover and its image change together: whoever changes either holds the area.
  Result<KeyedLocks::Held> HoldArea(std::string_view id) const;

  // Writes one area's options, and gives the area without its layers. The area must be held.
  Result<Area> ChangeArea(const std::string& id, const AreaOptions& options) const;
  // Stores a new layer from `options`, unchecked.
  Result<Layer> StoreNewLayer(const LayerOptions& options, std::string_view area_id) const;
  void CleanUpLeftoverImage(const Area& area) const;

  const LayoutStore store_;
  const VirtualDeviceFetcher& fetcher_;
  ImageStore& images_;
  mutable KeyedLocks areas_held_;
  mutable KeyedLocks places_held_;  // Taken before any of areas_held_, never after.
};

}  // namespace velmor::control
