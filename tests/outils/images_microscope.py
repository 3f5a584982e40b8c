#!/usr/bin/python3
"""Écrit dans le dossier donné les images de microscope des essais, avec de vrais
écrivains : TIFF ImageJ et OME (tifffile), PNG avec pHYs et JPEG avec densité JFIF
(Pillow). Usage : images_microscope.py DOSSIER"""
import os
import sys

import numpy as np
import tifffile
from PIL import Image

dossier = sys.argv[1]
os.makedirs(dossier, exist_ok=True)
H, W = 96, 128


def chemin(nom):
    return os.path.join(dossier, nom)


def tissu_et_marquage(maximum):
    """Canal 1 : un disque (le tissu) ; canal 2 : des traits dans le disque (le marquage)."""
    y, x = np.mgrid[0:H, 0:W]
    disque = (x - W / 2) ** 2 + (y - H / 2) ** 2 < (H / 2.6) ** 2
    tissu = np.where(disque, maximum * 0.8, maximum * 0.03)
    traits = disque & ((x % 12) < 3)
    marquage = np.where(traits, maximum * 0.9, maximum * 0.02)
    return tissu, marquage


def canaux(n, maximum, dtype):
    tissu, marquage = tissu_et_marquage(maximum)
    plans = [tissu, marquage] + [np.full((H, W), maximum * (0.1 + 0.1 * i)) for i in range(n - 2)]
    return np.stack(plans[:n]).astype(dtype)


# Rouge, vert et bleu purs à la manière d'OME (entiers signés RVBA).
ROUGE, VERT, BLEU = -16776961, 16711935, 65535

# OME-TIFF 16 bits de caméra 12 bits, deux canaux, pixel de 0,5 µm.
tifffile.imwrite(chemin("ome_12bits_2canaux.ome.tif"), canaux(2, 4095, np.uint16), photometric="minisblack",
                 metadata={"axes": "CYX", "PhysicalSizeX": 0.5, "PhysicalSizeY": 0.5, "SignificantBits": 12})
# OME 8 bits, trois canaux aux couleurs déclarées (vert, rouge, bleu), taille en nanomètres.
tifffile.imwrite(chemin("ome_couleurs_3canaux.ome.tif"), canaux(3, 255, np.uint8), photometric="minisblack",
                 metadata={"axes": "CYX", "PhysicalSizeX": 650, "PhysicalSizeXUnit": "nm", "PhysicalSizeY": 650,
                           "PhysicalSizeYUnit": "nm", "Channel": {"Color": [VERT, ROUGE, BLEU]}})
# OME à cinq canaux : refusé.
tifffile.imwrite(chemin("ome_5canaux.ome.tif"), canaux(5, 255, np.uint8), photometric="minisblack",
                 metadata={"axes": "CYX"})
# OME 16 bits d'une seule image, un seul canal, pixels non carrés.
tifffile.imwrite(chemin("ome_non_carre.ome.tif"), canaux(1, 4095, np.uint16)[0], photometric="minisblack",
                 metadata={"axes": "YX", "PhysicalSizeX": 0.5, "PhysicalSizeY": 0.6})
# Hyperpile ImageJ 16 bits (12 bits utiles, déduits du maximum), unité « um ».
tifffile.imwrite(chemin("imagej_12bits_2canaux.tif"), canaux(2, 4095, np.uint16), imagej=True,
                 resolution=(1 / 0.325, 1 / 0.325), metadata={"axes": "CYX", "unit": "um"})


def lut(r, v, b):
    """Table de couleurs d'ImageJ (rouges, verts, bleus) qui va du noir à la couleur donnée."""
    rampe = np.arange(256, dtype=np.uint16)
    return np.stack([rampe * r // 255, rampe * v // 255, rampe * b // 255]).astype(np.uint8)


# Hyperpiles ImageJ dont les tables de couleurs disent les canaux : vert puis bleu (petit-boutiste),
# et rouge, bleu, vert avec une table grise en plus (grand-boutiste, quatre canaux).
tifffile.imwrite(chemin("imagej_luts_2canaux.tif"), canaux(2, 255, np.uint8), imagej=True,
                 metadata={"axes": "CYX", "mode": "composite", "LUTs": [lut(0, 255, 0), lut(0, 0, 255)]})
tifffile.imwrite(chemin("imagej_luts_4canaux_gb.tif"), canaux(4, 255, np.uint8), imagej=True, byteorder=">",
                 metadata={"axes": "CYX", "mode": "composite",
                           "LUTs": [lut(255, 0, 0), lut(0, 0, 255), lut(255, 255, 255), lut(0, 255, 0)]})
# ImageJ 8 bits, un canal, unité écrite « \u00B5m » en toutes lettres ; pixel de 2 µm.
tifffile.imwrite(chemin("imagej_micro_echappe.tif"), canaux(1, 255, np.uint8)[0], imagej=True,
                 resolution=(0.5, 0.5), metadata={"unit": "\\u00B5m"})
# ImageJ en nanomètres, un canal : pixel de 80 nm.
tifffile.imwrite(chemin("imagej_nm.tif"), canaux(1, 255, np.uint8)[0], imagej=True,
                 resolution=(1 / 80, 1 / 80), metadata={"unit": "nm"})
# Trois plans séparés de 14 bits, sans description d'ImageJ ni d'OME.
tifffile.imwrite(chemin("planaire_14bits_3canaux.tif"), canaux(3, 16383, np.uint16), photometric="minisblack",
                 planarconfig="separate", metadata=None)
# Les mêmes plans, en tuiles qui débordent à droite et en bas.
tifffile.imwrite(chemin("tuiles_planaire_14bits_3canaux.tif"), canaux(3, 16383, np.uint16), photometric="minisblack",
                 planarconfig="separate", tile=(64, 48), compression="zlib", metadata=None)
# Deux échantillons entrelacés de 8 bits.
tifffile.imwrite(chemin("entrelace_2canaux.tif"), np.moveaxis(canaux(2, 255, np.uint8), 0, -1),
                 photometric="minisblack", planarconfig="contig", metadata=None)
tifffile.imwrite(chemin("tuiles_entrelace_2canaux.tif"), np.moveaxis(canaux(2, 255, np.uint8), 0, -1),
                 photometric="minisblack", planarconfig="contig", tile=(32, 48), metadata=None)
# Pages séparées : quatre canaux acceptés, cinq refusés.
for n in (4, 5):
    with tifffile.TiffWriter(chemin(f"pages_{n}canaux.tif")) as tif:
        for plan in canaux(n, 255, np.uint8):
            tif.write(plan, photometric="minisblack", metadata=None)
# 16 bits pleine échelle : la conversion d'avant, sans changement.
plein = canaux(1, 65535, np.uint16)[0]
plein[0, 0] = 65535
tifffile.imwrite(chemin("gris_16bits_plein.tif"), plein, photometric="minisblack", metadata=None)
# Une description qui ment : ImageJ annonce trois canaux, le fichier n'a qu'une page.
tifffile.imwrite(chemin("imagej_ment.tif"), canaux(1, 255, np.uint8)[0], photometric="minisblack",
                 description="ImageJ=1.54f\nimages=3\nchannels=3\nunit=micron\n", metadata=None,
                 resolution=(2.0, 2.0), resolutionunit="NONE")
# OME-XML coupé net : ignoré, l'image se lit comme une image ordinaire.
tifffile.imwrite(chemin("ome_casse.ome.tif"), canaux(1, 255, np.uint8)[0], photometric="minisblack",
                 description='<?xml version="1.0"?><OME><Image><Pixels SizeC="2" PhysicalSizeX="0.5" '
                             'PhysicalSizeY="0.5"><Channel', metadata=None)

# PNG 16 bits, 12 bits utiles.
Image.fromarray(canaux(1, 4095, np.uint16)[0]).save(chemin("gris_12bits.png"))
# PNG avec pHYs en pixels par mètre : 0,5 µm (2 000 000 px/m) ; 72 ppp ignoré.
rvb = np.moveaxis(np.stack([canaux(2, 255, np.uint8)[1], canaux(2, 255, np.uint8)[1],
                            canaux(2, 255, np.uint8)[0]]), 0, -1)
Image.fromarray(rvb).save(chemin("phys_metre.png"), dpi=(50800, 50800))
Image.fromarray(rvb).save(chemin("phys_72ppp.png"), dpi=(72, 72))
# JPEG : densité JFIF par centimètre (20 000 px/cm, 0,5 µm) ; par pouce, ignorée.
Image.fromarray(rvb).save(chemin("jfif_pouce.jpg"), dpi=(300, 300), quality=95)
with open(chemin("jfif_pouce.jpg"), "rb") as f:
    octets = bytearray(f.read())
assert octets[6:11] == b"JFIF\0"
octets[13] = 2  # unité : par centimètre
octets[14:18] = (20000).to_bytes(2, "big") * 2
with open(chemin("jfif_cm.jpg"), "wb") as f:
    f.write(octets)
