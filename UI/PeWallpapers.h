#pragma once
// The two desktop pictures of the staged WinPE: PNG pictures drawn at build time (res/wallpapers.txt)
// and built into the program. RegisterPeWallpapers makes them the program resources "RESDATA" 201
// and 202, which the PE preparation writes as img0.jpg and img1.jpg; the program calls it at
// start-up.
namespace online_renew {

void RegisterPeWallpapers();

}  // namespace online_renew
