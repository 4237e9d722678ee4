// The user's trash, in the freedesktop.org Trash layout: the home trash
// ($XDG_DATA_HOME/Trash) and the trash folders of other volumes
// ($topdir/.Trash/$uid and $topdir/.Trash-$uid), each with "files", "info"
// and "directorysizes". Moving into the trash, listing, sizing, purging and
// putting back are all done over the layout, through folder descriptors
// that never follow a link, each in its own module of the namespace
// `trash_manager`:
//   trash_info       the information files: names, text, reading, writing
//   trash_bins       which folders are the user's trash, which one a move uses
//   directory_sizes  the "directorysizes" file's lines
//   trash_listing    the items and strays, their sizes, purging, emptying
//   trash_batch      the moves into the trash, one or a batch
//   trash_ahead      the records of moves written ahead, and their sweep
//   put_back         the trash's side of putting an item back
#pragma once

#include "removal/directory_sizes.hpp"
#include "removal/put_back.hpp"
#include "removal/trash_ahead.hpp"
#include "removal/trash_batch.hpp"
#include "removal/trash_bins.hpp"
#include "removal/trash_info.hpp"
#include "removal/trash_listing.hpp"
