#pragma once
// Where an installed program keeps its files. Run from its own folder the program keeps the
// settings file and the log file beside the executable. When there is no settings file
// beside it and the user cannot write its folder (/usr/bin), the settings come from
// $XDG_CONFIG_HOME/vorlane/ and the log goes to $XDG_STATE_HOME/vorlane/ (~/.config and
// ~/.local/state when unset), both still named after the program. On Windows the folder for
// both is %LOCALAPPDATA%\Vorlane (the same rules, with localAppData set).
//
// The rules are a pure function of a few facts about the disk and the environment, so that
// they are tested as a table; GatherPlacementFacts looks the facts up.
#include <string>

#include "shell/progfiles.h"

struct TPlacementFacts {
    bool iniBesideExists = false;    // ProgPath + ProgName + ".ini" is there
    bool folderWritable = false;     // the user may create files in ProgPath
    bool logBesideWritable = false;  // ProgPath + ProgName + ".log" is there and writable
    std::string xdgConfigHome;       // as set in the environment ("" when unset)
    std::string xdgStateHome;
    std::string home;          // $HOME, or the home in the password database
    std::string localAppData;  // Windows: %LOCALAPPDATA% (the XDG facts are unused then)
};

struct TPlacement {
    std::string IniFileName;
    std::string LogFileName;
    bool iniBeside = true;
    bool logBeside = true;
};

TPlacement PlaceProgFiles(const TProgNames& names, const TPlacementFacts& facts);
// Installed (the settings in the user's config folder) and no settings file there yet: no
// port has ever been chosen, so the first start asks for one instead of opening the
// default. Run from its own folder, or with a settings file anywhere, false.
bool PortNeverChosen(const TPlacement& placement);
TPlacementFacts GatherPlacementFacts(const TProgNames& names);
// names with its files placed: IniFileNameOf and LogFileNameOf then give the placed files.
TProgNames WithPlacement(TProgNames names, const TPlacement& placement);

// The folder part of a path, without its trailing '/' ("/" for a file in the root); on
// Windows '\' separates folders as well.
std::string FolderOf(const std::string& path);
// Creates dir and every missing folder above it (mode 0700, as the XDG folders should be;
// Windows has no modes).
// False with the system's text in error when one cannot be made.
bool MakeFolders(const std::string& dir, std::string& error);
