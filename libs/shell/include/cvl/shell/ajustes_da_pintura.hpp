// The painter choice's settings of a web view (cvl/shell/pintura.hpp), for the programs that make one with
// WebKitGTK: the window and the window benchmark's floor window, which must paint alike.
#pragma once

#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cvl/shell/pintura.hpp"

namespace cvl::shell {

// Turns off in `ajustes` the features `recursos_desligados` names; call it after the painter choice is in
// the environment. A name this WebKit does not know is skipped.
inline void aplicar_recursos_da_pintura(WebKitSettings* ajustes) {
  const std::vector<std::string> desligados = recursos_desligados();
  if (desligados.empty()) return;
  WebKitFeatureList* todos = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(todos); ++i) {
    WebKitFeature* recurso = webkit_feature_list_get(todos, i);
    if (std::ranges::find(desligados, webkit_feature_get_identifier(recurso)) != desligados.end())
      webkit_settings_set_feature_enabled(ajustes, recurso, FALSE);
  }
  webkit_feature_list_unref(todos);
}

}  // namespace cvl::shell
