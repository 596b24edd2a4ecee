#pragma once
// The resource registry's loaders for texture files (".tex") and Targa images (".tga"). The game
// installs them once at start; the registry then loads such paths on first use.

void InstallTextureResourceLoaders();
