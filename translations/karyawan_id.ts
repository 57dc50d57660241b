<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="id_ID" sourcelanguage="en">
<context>
    <name>Application</name>
    <message>
        <location filename="../lib/app/CrashReport.cpp" line="+77"/>
        <source>This report is also kept in &quot;%1&quot;.</source>
        <translation>Laporan ini juga disimpan di &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>DBNavigator</name>
    <message>
        <location filename="../lib/controls/DBNavigator.cpp" line="+190"/>
        <source>First</source>
        <translation>Pertama</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Prior</source>
        <translation>Sebelumnya</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Next</source>
        <translation>Berikutnya</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Last</source>
        <translation>Terakhir</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Insert</source>
        <translation>Sisipkan</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Delete</source>
        <translation>Hapus</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Edit</source>
        <translation>Ubah</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Post</source>
        <translation>Simpan</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Refresh</source>
        <translation>Segarkan</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>Record navigator</source>
        <translation>Navigator data</translation>
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <location filename="../lib/dialogs/OpenPictureDialog.cpp" line="+168"/>
        <source>Pane divider</source>
        <translation>Pembatas panel</translation>
    </message>
</context>
<context>
    <name>Import</name>
    <message>
        <location filename="../tools/import/Importer.cpp" line="+99"/>
        <source>&quot;%1&quot; already exists; not overwriting it</source>
        <translation>&quot;%1&quot; sudah ada; berkas itu tidak ditimpa</translation>
    </message>
    <message>
        <location line="+239"/>
        <source>&quot;%1&quot; already holds %2 employee(s); give --append to add to them</source>
        <translation>&quot;%1&quot; sudah berisi %2 karyawan; berikan --append untuk menambahkan ke dalamnya</translation>
    </message>
    <message>
        <location filename="../tools/import/JetReader.cpp" line="+434"/>
        <source>&quot;%1&quot; cannot be opened as an Access database</source>
        <translation>&quot;%1&quot; tidak dapat dibuka sebagai basis data Access</translation>
    </message>
    <message>
        <location filename="../tools/import/Importer.cpp" line="-9"/>
        <source>&quot;%1&quot; cannot be written</source>
        <translation>&quot;%1&quot; tidak dapat ditulis</translation>
    </message>
    <message>
        <location filename="../tools/import/JetReader.cpp" line="-336"/>
        <source>&quot;%1&quot; has an unknown Jet version (%2); only Jet 3 and Jet 4 files can be imported</source>
        <translation>&quot;%1&quot; memiliki versi Jet yang tidak dikenal (%2); hanya berkas Jet 3 dan Jet 4 yang dapat diimpor</translation>
    </message>
    <message>
        <location line="+352"/>
        <source>&quot;%1&quot; has no table %2 (its tables: %3)</source>
        <translation>&quot;%1&quot; tidak memiliki tabel %2 (tabelnya: %3)</translation>
    </message>
    <message>
        <location line="-363"/>
        <source>&quot;%1&quot; is an Access 2007 or later file (.accdb); only Access 97 to 2003 files (Jet 3 and Jet 4) can be imported: save it in the Access 2002-2003 format first</source>
        <translation>&quot;%1&quot; adalah berkas Access 2007 atau yang lebih baru (.accdb); hanya berkas Access 97 sampai 2003 (Jet 3 dan Jet 4) yang dapat diimpor: simpan dulu dalam format Access 2002-2003</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>&quot;%1&quot; is damaged or truncated: its size (%2 bytes) is not a whole number of %3-byte pages</source>
        <translation>&quot;%1&quot; rusak atau terpotong: ukurannya (%2 bita) bukan kelipatan utuh halaman %3 bita</translation>
    </message>
    <message>
        <location line="+334"/>
        <source>&quot;%1&quot; is damaged, cut short or encrypted: its list of tables cannot be read</source>
        <translation>&quot;%1&quot; rusak, terpotong atau terenkripsi: daftar tabelnya tidak dapat dibaca</translation>
    </message>
    <message>
        <location line="-251"/>
        <location line="+474"/>
        <source>&quot;%1&quot; is damaged: %2</source>
        <translation>&quot;%1&quot; rusak: %2</translation>
    </message>
    <message>
        <location line="+63"/>
        <source>&quot;%1&quot; is damaged: reading it did not finish</source>
        <translation>&quot;%1&quot; rusak: pembacaannya tidak selesai</translation>
    </message>
    <message>
        <location line="-65"/>
        <source>&quot;%1&quot; is damaged: reading it needs more memory than allowed</source>
        <translation>&quot;%1&quot; rusak: membacanya memerlukan lebih banyak memori daripada yang diizinkan</translation>
    </message>
    <message>
        <location line="-204"/>
        <source>&quot;%1&quot; is damaged: table %2 cannot be read</source>
        <translation>&quot;%1&quot; rusak: tabel %2 tidak dapat dibaca</translation>
    </message>
    <message>
        <location line="+271"/>
        <location line="+8"/>
        <source>&quot;%1&quot; is damaged: the reader stopped on it</source>
        <translation>&quot;%1&quot; rusak: pembacaannya terhenti</translation>
    </message>
    <message>
        <location line="-657"/>
        <source>&quot;%1&quot; is not a file</source>
        <translation>&quot;%1&quot; bukan berkas</translation>
    </message>
    <message>
        <location line="+9"/>
        <location line="+7"/>
        <source>&quot;%1&quot; is not an Access database (no Jet signature)</source>
        <translation>&quot;%1&quot; bukan basis data Access (tidak ada tanda tangan Jet)</translation>
    </message>
    <message>
        <location line="-11"/>
        <source>&quot;%1&quot; is not an Access database (the file is too short)</source>
        <translation>&quot;%1&quot; bukan basis data Access (berkasnya terlalu pendek)</translation>
    </message>
    <message>
        <location filename="../tools/import/Importer.cpp" line="-153"/>
        <source>--columns needs five names (sn, nama, jeniskelamin, tempatlahir, foto), not %1</source>
        <translation>--columns memerlukan lima nama (sn, nama, jeniskelamin, tempatlahir, foto), bukan %1</translation>
    </message>
    <message>
        <location line="-76"/>
        <source>Cannot create &quot;%1&quot;: %2</source>
        <translation>Tidak dapat membuat &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location line="-11"/>
        <source>Cannot create the folder &quot;%1&quot;: %2</source>
        <translation>Tidak dapat membuat folder &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location filename="../tools/import/JetReader.cpp" line="-7"/>
        <location line="+8"/>
        <source>Cannot read &quot;%1&quot;: %2</source>
        <translation>Tidak dapat membaca &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location line="+593"/>
        <location line="+6"/>
        <source>Cannot start reading &quot;%1&quot;: %2</source>
        <translation>Tidak dapat mulai membaca &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location filename="../tools/import/Importer.cpp" line="+22"/>
        <location line="+5"/>
        <source>Cannot write &quot;%1&quot;: %2</source>
        <translation>Tidak dapat menulis &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location filename="../tools/import/JetReader.cpp" line="-279"/>
        <source>Column %1 has a type that cannot be imported (%2)</source>
        <translation>Kolom %1 memiliki tipe yang tidak dapat diimpor (%2)</translation>
    </message>
    <message>
        <location filename="../tools/import/Importer.cpp" line="+82"/>
        <source>Column %1 holds OLE objects, which cannot be imported as %2</source>
        <translation>Kolom %1 berisi objek OLE, yang tidak dapat diimpor sebagai %2</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Column %1 holds embedded pictures (OLE objects), not photo paths: give --photos FOLDER to write them into files</source>
        <translation>Kolom %1 berisi gambar tersemat (objek OLE), bukan path foto: berikan --photos FOLDER untuk menuliskannya ke berkas</translation>
    </message>
    <message>
        <location filename="../tools/import/JetReader.cpp" line="+76"/>
        <source>Column %1 of table %2 holds attachments, which cannot be imported</source>
        <translation>Kolom %1 pada tabel %2 berisi lampiran, yang tidak dapat diimpor</translation>
    </message>
    <message>
        <location filename="../tools/import/Importer.cpp" line="+193"/>
        <source>Import failed: %1</source>
        <translation>Impor gagal: %1</translation>
    </message>
    <message>
        <location line="-159"/>
        <source>Number %1 is on rows %2 and %3; nothing was written</source>
        <translation>Nomor %1 ada pada baris %2 dan %3; tidak ada yang ditulis</translation>
    </message>
    <message>
        <location line="+155"/>
        <source>Photos written: %1</source>
        <translation>Foto ditulis: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Refused: %1</source>
        <translation>Ditolak: %1</translation>
    </message>
    <message>
        <location line="-90"/>
        <source>Row %1 (number %2): the embedded photo is no picture that can be recognised; foto left empty</source>
        <translation>Baris %1 (nomor %2): foto tersemat bukan gambar yang dapat dikenali; foto dibiarkan kosong</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Row %1 (number %2): the number cannot name a photo file; foto left empty</source>
        <translation>Baris %1 (nomor %2): nomor itu tidak dapat menjadi nama berkas foto; foto dibiarkan kosong</translation>
    </message>
    <message>
        <location line="-75"/>
        <source>Row %1 has no number (sn is null); nothing was written</source>
        <translation>Baris %1 tidak memiliki nomor (sn kosong); tidak ada yang ditulis</translation>
    </message>
    <message>
        <location line="-84"/>
        <source>--columns: &quot;%1&quot; joins an empty column name</source>
        <translation>--columns: &quot;%1&quot; menggabungkan nama kolom yang kosong</translation>
    </message>
    <message>
        <location line="+47"/>
        <source>Column %1 holds OLE objects, which cannot be joined with others</source>
        <translation>Kolom %1 berisi objek OLE, yang tidak dapat digabungkan dengan kolom lain</translation>
    </message>
    <message>
        <location line="+89"/>
        <source>&quot;%1&quot; is itself an Access file: move it aside first (for example to Karyawan-access.mdb) and import from there</source>
        <translation>&quot;%1&quot; sendiri adalah berkas Access: pindahkan dulu (misalnya menjadi Karyawan-access.mdb) lalu impor dari sana</translation>
    </message>
    <message>
        <location line="+58"/>
        <source>Row %1: number %2 is already in the register; nothing was written</source>
        <translation>Baris %1: nomor %2 sudah ada dalam daftar; tidak ada yang ditulis</translation>
    </message>
    <message>
        <location line="+46"/>
        <source>Rows read: %1</source>
        <translation>Baris dibaca: %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Rows written: %1</source>
        <translation>Baris ditulis: %1</translation>
    </message>
    <message>
        <location filename="../tools/import/JetReader.cpp" line="-6"/>
        <source>Table %1 has no column %2 (its columns: %3)</source>
        <translation>Tabel %1 tidak memiliki kolom %2 (kolomnya: %3)</translation>
    </message>
    <message>
        <location filename="../tools/import/Importer.cpp" line="-110"/>
        <source>The Access file is the target itself: move it aside first (for example to Karyawan-access.mdb) and import from there</source>
        <translation>Berkas Access itu adalah tujuannya sendiri: pindahkan dulu (misalnya menjadi Karyawan-access.mdb) lalu impor dari sana</translation>
    </message>
    <message>
        <location line="-100"/>
        <source>The number column (the first of --columns) cannot be left empty</source>
        <translation>Kolom nomor (yang pertama pada --columns) tidak boleh dikosongkan</translation>
    </message>
    <message>
        <location line="+70"/>
        <source>The target&apos;s table tbkaryawan has no column %1</source>
        <translation>Tabel tbkaryawan pada tujuan tidak memiliki kolom %1</translation>
    </message>
    <message>
        <location filename="../tools/import/JetReader.cpp" line="-102"/>
        <source>a date in column %1 is outside the years 100 to 9999</source>
        <translation>sebuah tanggal pada kolom %1 berada di luar tahun 100 sampai 9999</translation>
    </message>
    <message>
        <location line="+125"/>
        <source>a row of table %1 cannot be found</source>
        <translation>sebuah baris pada tabel %1 tidak dapat ditemukan</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+12"/>
        <source>a row of table %1 cannot be read</source>
        <translation>sebuah baris pada tabel %1 tidak dapat dibaca</translation>
    </message>
    <message>
        <location line="-226"/>
        <source>a value of column %1 has an unknown storage kind</source>
        <translation>sebuah nilai pada kolom %1 memiliki jenis penyimpanan yang tidak dikenal</translation>
    </message>
    <message>
        <location line="+15"/>
        <location line="+10"/>
        <source>a value of column %1 is cut short</source>
        <translation>sebuah nilai pada kolom %1 terpotong</translation>
    </message>
    <message>
        <location line="-33"/>
        <source>a value of column %1 is longer than the file</source>
        <translation>sebuah nilai pada kolom %1 lebih panjang daripada berkasnya</translation>
    </message>
    <message>
        <location line="+66"/>
        <source>a value of column %1 is too short</source>
        <translation>sebuah nilai pada kolom %1 terlalu pendek</translation>
    </message>
    <message>
        <location line="-5"/>
        <source>a value of column %1 lies outside its page</source>
        <translation>sebuah nilai pada kolom %1 berada di luar halamannya</translation>
    </message>
    <message>
        <location line="-47"/>
        <source>a value of column %1 points outside the file</source>
        <translation>sebuah nilai pada kolom %1 menunjuk ke luar berkas</translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+8"/>
        <source>a value of column %1 points to a missing row</source>
        <translation>sebuah nilai pada kolom %1 menunjuk ke baris yang tidak ada</translation>
    </message>
    <message>
        <location line="-24"/>
        <source>a value of column %1 runs past its row</source>
        <translation>sebuah nilai pada kolom %1 melewati batas barisnya</translation>
    </message>
    <message>
        <location line="-35"/>
        <source>Row %1: a text holds bytes that the code page %2 does not map; nothing was written</source>
        <translation>Baris %1: sebuah teks berisi bita yang tidak dipetakan oleh halaman kode %2; tidak ada yang ditulis</translation>
    </message>
    <message>
        <location line="+47"/>
        <source>page %1 cannot be read</source>
        <translation>halaman %1 tidak dapat dibaca</translation>
    </message>
    <message>
        <location line="+165"/>
        <source>the columns of table %1 cannot be read</source>
        <translation>kolom tabel %1 tidak dapat dibaca</translation>
    </message>
    <message>
        <location line="+32"/>
        <source>table %1 holds more rows than it says</source>
        <translation>tabel %1 berisi lebih banyak baris daripada yang dinyatakannya</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>table %1 says it holds %2 rows but %3 can be read</source>
        <translation>tabel %1 menyatakan berisi %2 baris, tetapi hanya %3 yang dapat dibaca</translation>
    </message>
    <message>
        <location filename="../tools/import/ImportCommand.cpp" line="+15"/>
        <source>Try &apos;karyawan-db --help&apos;.</source>
        <translation>Coba &apos;karyawan-db --help&apos;.</translation>
    </message>
    <message>
        <location line="+33"/>
        <source>--table needs a table name</source>
        <translation>--table memerlukan nama tabel</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>--photos needs a folder</source>
        <translation>--photos memerlukan sebuah folder</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>--columns needs five names separated by commas</source>
        <translation>--columns memerlukan lima nama yang dipisahkan koma</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>unknown option &apos;%1&apos;</source>
        <translation>opsi &apos;%1&apos; tidak dikenal</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>&apos;import&apos; takes the Access file and at most one TARGET</source>
        <translation>&apos;import&apos; menerima berkas Access dan paling banyak satu TARGET</translation>
    </message>
    <message>
        <source>Row %1 (number %2): the photo %3 holds more than %4 bytes; not stored on the server</source>
        <translation>Baris %1 (nomor %2): foto %3 berukuran lebih dari %4 byte; tidak disimpan di server</translation>
    </message>
    <message>
        <source>Photos stored on the server: %1</source>
        <translation>Foto yang disimpan di server: %1</translation>
    </message>
</context>
<context>
    <name>Picture</name>
    <message>
        <location filename="../lib/graphics/Picture.cpp" line="+168"/>
        <source>It is not a regular file</source>
        <translation>Itu bukan berkas biasa</translation>
    </message>
</context>
<context>
    <name>Store</name>
    <message>
        <location filename="../lib/data/Engine.cpp" line="+9"/>
        <source>The row was changed or deleted by another user since it was read</source>
        <translation>Baris ini telah diubah atau dihapus oleh pengguna lain sejak dibaca</translation>
    </message>
    <message>
        <location filename="../lib/data/PgEngine.cpp" line="+418"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="+234"/>
        <source>&quot;%1&quot; is a view and has no rowid; only tables can be opened</source>
        <translation>&quot;%1&quot; adalah view dan tidak memiliki rowid; hanya tabel yang dapat dibuka</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteSupport.cpp" line="+36"/>
        <source>A required column was left empty</source>
        <translation>Sebuah kolom wajib dibiarkan kosong</translation>
    </message>
    <message>
        <location filename="../lib/data/DataSet.cpp" line="+68"/>
        <source>A row is too large to be held in memory</source>
        <translation>Sebuah baris terlalu besar untuk disimpan dalam memori</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteSupport.cpp" line="+10"/>
        <source>A text is too long</source>
        <translation>Sebuah teks terlalu panjang</translation>
    </message>
    <message>
        <location line="-4"/>
        <source>A value cannot be converted to its column&apos;s type</source>
        <translation>Sebuah nilai tidak dapat diubah ke tipe kolomnya</translation>
    </message>
    <message>
        <location line="-4"/>
        <source>A value was refused by the table&apos;s check rule</source>
        <translation>Sebuah nilai ditolak oleh aturan pemeriksaan tabel</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>Access to the database was denied</source>
        <translation>Akses ke basis data ditolak</translation>
    </message>
    <message>
        <location line="+72"/>
        <source>The database file was replaced by another file while it was open</source>
        <translation>Berkas basis data diganti dengan berkas lain selagi terbuka</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The database file was removed while it was open</source>
        <translation>Berkas basis data dihapus selagi terbuka</translation>
    </message>
    <message>
        <location filename="../lib/data/PgEngine.cpp" line="-132"/>
        <location line="+6"/>
        <source>Cannot connect to the database server %1: %2</source>
        <translation>Tidak dapat terhubung ke server basis data %1: %2</translation>
    </message>
    <message>
        <location filename="../lib/data/DataSet.cpp" line="+125"/>
        <source>Cannot modify a read-only dataset</source>
        <translation>Tidak dapat mengubah dataset yang hanya dapat dibaca</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteEngine.cpp" line="-196"/>
        <source>Cannot open database &quot;%1&quot;: %2</source>
        <translation>Tidak dapat membuka basis data &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location filename="../lib/data/PgEngine.cpp" line="+121"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="+170"/>
        <source>Cannot open table &quot;%1&quot;: %2</source>
        <translation>Tidak dapat membuka tabel &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteEngine.cpp" line="+81"/>
        <source>Cannot open the query: %1</source>
        <translation>Tidak dapat membuka kueri: %1</translation>
    </message>
    <message>
        <location filename="../lib/data/DataSet.cpp" line="+368"/>
        <source>Cannot perform this operation on an empty dataset</source>
        <translation>Tidak dapat melakukan operasi ini pada dataset yang kosong</translation>
    </message>
    <message>
        <location filename="../lib/data/PgEngine.cpp" line="+31"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="-40"/>
        <location line="+36"/>
        <source>Cannot read the rows: </source>
        <translation>Tidak dapat membaca baris: </translation>
    </message>
    <message>
        <location filename="../lib/data/Connection.cpp" line="+83"/>
        <source>Connection is not open</source>
        <translation>Koneksi tidak terbuka</translation>
    </message>
    <message>
        <location filename="../lib/data/DataSet.cpp" line="-74"/>
        <source>Dataset not in edit or insert mode</source>
        <translation>Dataset tidak dalam mode ubah atau sisip</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteSupport.cpp" line="-120"/>
        <source>Invalid name (it contains a NUL character)</source>
        <translation>Nama tidak valid (mengandung karakter NUL)</translation>
    </message>
    <message>
        <location filename="../lib/data/DataSet.cpp" line="+159"/>
        <source>No command text is set</source>
        <translation>Tidak ada teks perintah yang ditetapkan</translation>
    </message>
    <message>
        <location filename="../lib/data/Command.cpp" line="+13"/>
        <location filename="../lib/data/DataSet.cpp" line="-423"/>
        <location line="+273"/>
        <source>No connection is set</source>
        <translation>Tidak ada koneksi yang ditetapkan</translation>
    </message>
    <message>
        <location filename="../lib/data/DataSet.cpp" line="+143"/>
        <source>No table name is set</source>
        <translation>Tidak ada nama tabel yang ditetapkan</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteSupport.cpp" line="+49"/>
        <source>Out of memory</source>
        <translation>Memori habis</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteEngine.cpp" line="-62"/>
        <source>Table &quot;%1&quot; has columns named rowid, _rowid_ and oid and cannot be edited</source>
        <translation>Tabel &quot;%1&quot; memiliki kolom bernama rowid, _rowid_ dan oid sehingga tidak dapat diubah</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>Table &quot;%1&quot; has no rowid</source>
        <translation>Tabel &quot;%1&quot; tidak memiliki rowid</translation>
    </message>
    <message>
        <location line="-17"/>
        <source>Table &quot;%1&quot; has no rowid (tables WITHOUT ROWID and views are not supported): %2</source>
        <translation>Tabel &quot;%1&quot; tidak memiliki rowid (tabel WITHOUT ROWID dan view tidak didukung): %2</translation>
    </message>
    <message>
        <location filename="../lib/data/PgEngine.cpp" line="+270"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="+176"/>
        <source>The command takes %1 parameter(s) but %2 were given</source>
        <translation>Perintah ini menerima %1 parameter, tetapi diberikan %2</translation>
    </message>
    <message>
        <location line="-240"/>
        <location line="+220"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="-147"/>
        <location line="+132"/>
        <source>The command text contains a NUL character</source>
        <translation>Teks perintah mengandung karakter NUL</translation>
    </message>
    <message>
        <location line="+16"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="+11"/>
        <source>The command text holds more than one statement</source>
        <translation>Teks perintah berisi lebih dari satu pernyataan</translation>
    </message>
    <message>
        <location line="+2"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="-4"/>
        <source>The command text is empty</source>
        <translation>Teks perintah kosong</translation>
    </message>
    <message>
        <location line="-225"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="-131"/>
        <source>The command text is not a query</source>
        <translation>Teks perintah bukan sebuah kueri</translation>
    </message>
    <message>
        <location line="-120"/>
        <source>The command waits for data the program does not send</source>
        <translation>Perintah ini menunggu data yang tidak dikirim oleh program</translation>
    </message>
    <message>
        <location filename="../lib/data/Command.cpp" line="+3"/>
        <location filename="../lib/data/DataSet.cpp" line="-413"/>
        <source>The connection %1 is not open</source>
        <translation>Koneksi %1 tidak terbuka</translation>
    </message>
    <message>
        <location filename="../lib/data/Connection.cpp" line="+10"/>
        <source>The connection is to a database server, not to a file</source>
        <translation>Koneksi ini ke server basis data, bukan ke berkas</translation>
    </message>
    <message>
        <location line="+30"/>
        <source>The connection string names no Data Source</source>
        <translation>String koneksi tidak menyebutkan Data Source</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteSupport.cpp" line="+2"/>
        <source>The connection to the database server was lost; the next write, Refresh or Save connects again</source>
        <translation>Koneksi ke server basis data terputus; penulisan berikutnya, Refresh atau Save akan menghubungkan kembali</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>The database file cannot be opened</source>
        <translation>Berkas basis data tidak dapat dibuka</translation>
    </message>
    <message>
        <location line="-2"/>
        <source>The database file could not be read or written</source>
        <translation>Berkas basis data tidak dapat dibaca atau ditulis</translation>
    </message>
    <message>
        <location line="-4"/>
        <source>The database file is damaged</source>
        <translation>Berkas basis data rusak</translation>
    </message>
    <message>
        <location line="-4"/>
        <source>The database is locked by another user</source>
        <translation>Basis data sedang dikunci oleh pengguna lain</translation>
    </message>
    <message>
        <location line="-2"/>
        <source>The database is read-only</source>
        <translation>Basis data hanya dapat dibaca</translation>
    </message>
    <message>
        <location filename="../lib/data/PgEngine.cpp" line="-66"/>
        <source>The database on the server %1 is in the encoding %2, not UTF-8; texts would not come back byte for byte. Make the database with ENCODING &apos;UTF8&apos;</source>
        <translation>Basis data di server %1 memakai pengodean %2, bukan UTF-8; teks tidak akan kembali persis bita demi bita. Buat basis data dengan ENCODING &apos;UTF8&apos;</translation>
    </message>
    <message>
        <location filename="../lib/data/SiteFile.cpp" line="+35"/>
        <source>The database settings cannot be used: %1: %2</source>
        <translation>Pengaturan basis data tidak dapat digunakan: %1: %2</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteSupport.cpp" line="+4"/>
        <source>The disk is full</source>
        <translation>Disk penuh</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>The file is not a database</source>
        <translation>Berkas itu bukan basis data</translation>
    </message>
    <message>
        <location line="-22"/>
        <source>The key is already present in the table</source>
        <translation>Kunci itu sudah ada dalam tabel</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>The row refers to a row that does not exist</source>
        <translation>Baris ini merujuk ke baris yang tidak ada</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>The row was refused by a rule of the table</source>
        <translation>Baris ini ditolak oleh sebuah aturan tabel</translation>
    </message>
    <message>
        <location filename="../lib/data/PgEngine.cpp" line="-157"/>
        <location line="+324"/>
        <source>The server sent rows that cannot be read</source>
        <translation>Server mengirim baris yang tidak dapat dibaca</translation>
    </message>
    <message>
        <location filename="../lib/data/DataSet.cpp" line="+15"/>
        <source>The table&apos;s columns have changed; close and open it again</source>
        <translation>Kolom tabel telah berubah; tutup lalu buka kembali</translation>
    </message>
    <message>
        <location filename="../lib/data/PgEngine.cpp" line="+235"/>
        <source>The transaction was lost with the connection to the server and nothing of it was written</source>
        <translation>Transaksi hilang bersama koneksi ke server dan tidak ada bagiannya yang ditulis</translation>
    </message>
    <message>
        <location line="-372"/>
        <source>The transaction was lost with the connection to the server and nothing of it was written; end it with ROLLBACK</source>
        <translation>Transaksi hilang bersama koneksi ke server dan tidak ada bagiannya yang ditulis; akhiri dengan ROLLBACK</translation>
    </message>
    <message>
        <location line="+186"/>
        <source>a text holds a NUL character</source>
        <translation>sebuah teks mengandung karakter NUL</translation>
    </message>
    <message>
        <location filename="../lib/data/SiteFile.cpp" line="+89"/>
        <source>expected a line of the form &quot;server = URI&quot;</source>
        <translation>diharapkan baris dengan bentuk &quot;server = URI&quot;</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteEngine.cpp" line="-156"/>
        <source>it is a folder, not a file</source>
        <translation>itu sebuah folder, bukan berkas</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>it is an Access database; bring its employees across with: karyawan-db import %1</source>
        <translation>itu basis data Access; pindahkan karyawannya dengan: karyawan-db import %1</translation>
    </message>
    <message>
        <location filename="../lib/data/SiteFile.cpp" line="-24"/>
        <location filename="../lib/data/SqliteEngine.cpp" line="-5"/>
        <source>it is not a regular file</source>
        <translation>itu bukan berkas biasa</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteEngine.cpp" line="-11"/>
        <source>its folder does not exist; make it with: karyawan-db create</source>
        <translation>foldernya tidak ada; buat dengan: karyawan-db create</translation>
    </message>
    <message>
        <location filename="../lib/data/SiteFile.cpp" line="-32"/>
        <source>out of memory</source>
        <translation>memori habis</translation>
    </message>
    <message>
        <location filename="../lib/data/SqliteEngine.cpp" line="+3"/>
        <source>the file does not exist; make it with: karyawan-db create</source>
        <translation>berkasnya tidak ada; buat dengan: karyawan-db create</translation>
    </message>
    <message>
        <location filename="../lib/data/SiteFile.cpp" line="+35"/>
        <source>the file is too large</source>
        <translation>berkasnya terlalu besar</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>the line holds a NUL character</source>
        <translation>baris ini mengandung karakter NUL</translation>
    </message>
    <message>
        <location line="-36"/>
        <source>the server target carries a password; passwords belong in libpq&apos;s password file (%1) or are replaced by peer, certificate or GSS authentication</source>
        <translation>alamat server memuat kata sandi; kata sandi seharusnya ada di berkas kata sandi libpq (%1) atau diganti dengan autentikasi peer, sertifikat atau GSS</translation>
    </message>
    <message>
        <location line="-11"/>
        <source>the server target is malformed (%1)</source>
        <translation>alamat server tidak valid (%1)</translation>
    </message>
    <message>
        <location line="+62"/>
        <source>the setting &quot;server&quot; has no value</source>
        <translation>pengaturan &quot;server&quot; tidak memiliki nilai</translation>
    </message>
    <message>
        <location line="-2"/>
        <source>the setting &quot;server&quot; is given twice</source>
        <translation>pengaturan &quot;server&quot; diberikan dua kali</translation>
    </message>
    <message>
        <location line="-2"/>
        <source>unknown setting &quot;%1&quot; (the settings are &quot;server&quot; and &quot;deadline&quot;)</source>
        <translation>pengaturan &quot;%1&quot; tidak dikenal (pengaturannya adalah &quot;server&quot; dan &quot;deadline&quot;)</translation>
    </message>
    <message>
        <source>The connection is still waiting for the database server&apos;s answer to another call</source>
        <translation>Koneksi masih menunggu jawaban server basis data atas panggilan lain</translation>
    </message>
    <message>
        <source>the server does not answer (no reply within %1 s)</source>
        <translation>server tidak menjawab (tidak ada balasan dalam %1 detik)</translation>
    </message>
    <message>
        <source>The database server %1 does not answer (no reply within %2 s); the call was given up. Try again once the server answers</source>
        <translation>Server basis data %1 tidak menjawab (tidak ada balasan dalam %2 detik); panggilan dibatalkan. Coba lagi setelah server menjawab</translation>
    </message>
    <message>
        <source>The database server %1 has not yet finished a change that was given up when it did not answer; nothing was written now. Try again in a moment</source>
        <translation>Server basis data %1 belum menyelesaikan perubahan yang dibatalkan ketika server tidak menjawab; kali ini tidak ada yang ditulis. Coba lagi sebentar lagi</translation>
    </message>
    <message>
        <source>A change that was given up when the database server did not answer was written after all; nothing was written now. Press Refresh to see the rows as they are</source>
        <translation>Perubahan yang dibatalkan ketika server basis data tidak menjawab ternyata tetap tertulis; kali ini tidak ada yang ditulis. Tekan Refresh untuk melihat baris sebagaimana adanya</translation>
    </message>
    <message>
        <source>the setting &quot;deadline&quot; is given twice</source>
        <translation>pengaturan &quot;deadline&quot; diberikan dua kali</translation>
    </message>
    <message>
        <source>the setting &quot;deadline&quot; takes seconds from 0.5 to 3600, not &quot;%1&quot;</source>
        <translation>pengaturan &quot;deadline&quot; berisi detik dari 0.5 sampai 3600, bukan &quot;%1&quot;</translation>
    </message>
    <message>
        <source>The employee was saved, but the photo &quot;%1&quot; was not stored on the server: it holds %2 bytes, more than the %3 bytes a stored photo may have, so other machines show it only while they can read that file</source>
        <translation>Karyawan sudah disimpan, tetapi foto &quot;%1&quot; tidak disimpan di server: ukurannya %2 byte, lebih dari %3 byte yang boleh dimiliki foto tersimpan, sehingga komputer lain hanya dapat menampilkannya selama berkas itu dapat dibaca</translation>
    </message>
    <message>
        <source>The employee was saved, but the photo &quot;%1&quot; was not stored on the server: %2</source>
        <translation>Karyawan sudah disimpan, tetapi foto &quot;%1&quot; tidak disimpan di server: %2</translation>
    </message>
    <message>
        <source>The database server %1 did not confirm the save in time; the employee may have been saved. Press Refresh and look at the list before saving again</source>
        <translation>Server basis data %1 tidak mengonfirmasi penyimpanan tepat waktu; karyawan mungkin sudah tersimpan. Tekan Refresh dan periksa daftar sebelum menyimpan lagi</translation>
    </message>
</context>
<context>
    <name>Tool</name>
    <message>
        <location filename="../tools/karyawan-db.cpp" line="+63"/>
        <source>Usage: karyawan-db COMMAND [OPTIONS] [ARGUMENTS]

Creates, fills and copies the employee register of the Karyawan program,
kept in a database file or on a PostgreSQL server.

Commands:
  create [PATH]                make a new, empty database file with table
                               tbkaryawan; refuses to overwrite an existing file
  create --server SERVER       make the table tbkaryawan on a server; refuses
                               when the table exists
  seed [--count N] [PATH]      add N sample employees (default 8) with portrait
                               photos written into the folder Foto beside the file
  seed [--count N] --server SERVER
                               the same on a server; the photos go into the
                               folder Foto beside the program&apos;s database path
  copy [--append] SOURCE TARGET
                               copy every employee from SOURCE to TARGET in one
                               transaction; refuses a TARGET that holds employees
                               unless --append is given; to a server, the photo
                               files that can be read go with them
      --photos FOLDER          from a server to a file: write the server&apos;s photos
                               into FOLDER as &lt;sn&gt;.&lt;ext&gt; (without it paths stay)
  import LEGACY.mdb [TARGET]   bring the employees of an Access (Jet 3 or 4) file
                               across into TARGET (a PATH or a SERVER), all or none
      --table NAME             the table to read (default tbkaryawan)
      --columns S,N,J,T,F      its columns for sn, nama, jeniskelamin, tempatlahir
                               and foto; an empty name imports empty text, and
                               names joined by + (First+Last) join their texts
      --append                 add to a database that already holds employees
      --photos FOLDER          write embedded photos into FOLDER as &lt;sn&gt;.&lt;ext&gt;
  backup [SOURCE] TARGET       copy the database file SOURCE (default: the
                               program&apos;s) into the new file TARGET while
                               programs have it open; never overwrites TARGET
  path                         print where the program looks for its database
  --help                       show this text
  --version                    show the version

PATH defaults to the program&apos;s database file (see `karyawan-db path`).
SERVER is a libpq connection URI (postgresql://host/database) or service=NAME
for libpq&apos;s service file; passwords belong in libpq&apos;s password file
(%1), never in the URI.
SOURCE and TARGET are each a file PATH or a SERVER.
</source>
        <translation>Penggunaan: karyawan-db PERINTAH [OPSI] [ARGUMEN]

Membuat, mengisi dan menyalin daftar karyawan program Karyawan, yang
disimpan dalam berkas basis data atau di server PostgreSQL.

Perintah:
  create [PATH]                membuat berkas basis data baru yang kosong dengan
                               tabel tbkaryawan; tidak menimpa berkas yang ada
  create --server SERVER       membuat tabel tbkaryawan di server; menolak bila
                               tabel itu sudah ada
  seed [--count N] [PATH]      menambahkan N karyawan contoh (bawaan 8) beserta
                               foto potret di folder Foto di samping berkas
  seed [--count N] --server SERVER
                               sama, di server; fotonya disimpan di folder Foto
                               di samping path basis data program
  copy [--append] SOURCE TARGET
                               menyalin semua karyawan dari SOURCE ke TARGET
                               dalam satu transaksi; menolak TARGET yang sudah
                               berisi karyawan kecuali --append diberikan; ke
                               server, berkas foto yang dapat dibaca ikut serta
      --photos FOLDER          dari server ke berkas: menulis foto server ke
                               FOLDER sebagai &lt;sn&gt;.&lt;ext&gt; (tanpanya path tetap)
  import LEGACY.mdb [TARGET]   memindahkan karyawan dari berkas Access (Jet 3/4)
                               ke TARGET (PATH/SERVER), semua atau tidak satu pun
      --table NAME             tabel yang dibaca (bawaan tbkaryawan)
      --columns S,N,J,T,F      kolomnya untuk sn, nama, jeniskelamin, tempatlahir
                               dan foto; nama kosong mengimpor teks kosong, dan
                               nama dengan + (Depan+Belakang) menggabungkan teks
      --append                 menambahkan ke basis data yang sudah berisi karyawan
      --photos FOLDER          menulis foto tersemat ke FOLDER sebagai &lt;sn&gt;.&lt;ext&gt;
  backup [SOURCE] TARGET       menyalin berkas basis data SOURCE (bawaan: milik
                               program) ke berkas baru TARGET selagi program
                               membukanya; tidak pernah menimpa TARGET
  path                         menampilkan tempat program mencari basis datanya
  --help                       menampilkan teks ini
  --version                    menampilkan versi

PATH bawaannya adalah berkas basis data program (lihat `karyawan-db path`).
SERVER adalah URI koneksi libpq (postgresql://host/database) atau service=NAMA
untuk berkas layanan libpq; kata sandi disimpan di berkas kata sandi libpq
(%1), tidak pernah di URI.
SOURCE dan TARGET berupa PATH atau SERVER.
</translation>
    </message>
    <message>
        <location line="+70"/>
        <location line="+32"/>
        <source>cannot write &quot;%1&quot;: %2</source>
        <translation>tidak dapat menulis &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location line="-18"/>
        <source>cannot encode &quot;%1&quot;</source>
        <translation>tidak dapat mengodekan &quot;%1&quot;</translation>
    </message>
    <message>
        <location line="+138"/>
        <location line="+133"/>
        <source>cannot create the folder &quot;%1&quot;: %2</source>
        <translation>tidak dapat membuat folder &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location line="-107"/>
        <source>cannot write &quot;%1&quot;</source>
        <translation>tidak dapat menulis &quot;%1&quot;</translation>
    </message>
    <message>
        <location line="+115"/>
        <location line="+244"/>
        <source>&quot;%1&quot; already exists; not overwriting it</source>
        <translation>&quot;%1&quot; sudah ada; berkas itu tidak ditimpa</translation>
    </message>
    <message>
        <location line="-243"/>
        <location line="+244"/>
        <source>cannot create &quot;%1&quot;: %2</source>
        <translation>tidak dapat membuat &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location line="-230"/>
        <source>cannot create the database &quot;%1&quot;: %2</source>
        <translation>tidak dapat membuat basis data &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>%1 already holds a table tbkaryawan; not changing it</source>
        <translation>%1 sudah memiliki tabel tbkaryawan; tabel itu tidak diubah</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>&quot;%1&quot; is read-only</source>
        <translation>&quot;%1&quot; hanya dapat dibaca</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>&quot;%1&quot;: cannot add employee %2: %3</source>
        <translation>&quot;%1&quot;: tidak dapat menambahkan karyawan %2: %3</translation>
    </message>
    <message>
        <location line="+41"/>
        <source>%1 already holds %2 employee(s); nothing was copied (add --append to add the employees to them)</source>
        <translation>%1 sudah berisi %2 karyawan; tidak ada yang disalin (tambahkan --append untuk menambahkan karyawan ke dalamnya)</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>%1; nothing was copied</source>
        <translation>%1; tidak ada yang disalin</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>--count needs a whole number from 0 to %1, not &apos;%2&apos;</source>
        <translation>--count memerlukan bilangan bulat dari 0 sampai %1, bukan &apos;%2&apos;</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>unknown option &apos;%1&apos;</source>
        <translation>opsi &apos;%1&apos; tidak dikenal</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>--count needs a number</source>
        <translation>--count memerlukan sebuah angka</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 needs a value</source>
        <translation>%1 memerlukan sebuah nilai</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>--server needs a postgresql:// URI or service=NAME, not &apos;%1&apos;</source>
        <translation>--server memerlukan URI postgresql:// atau service=NAMA, bukan &apos;%1&apos;</translation>
    </message>
    <message>
        <location line="+23"/>
        <location line="+27"/>
        <source>cannot read &quot;%1&quot;: %2</source>
        <translation>tidak dapat membaca &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <location line="-25"/>
        <source>&quot;%1&quot; is not a regular file</source>
        <translation>&quot;%1&quot; bukan berkas biasa</translation>
    </message>
    <message>
        <location line="+60"/>
        <source>cannot copy &quot;%1&quot; to &quot;%2&quot;: %3</source>
        <translation>tidak dapat menyalin &quot;%1&quot; ke &quot;%2&quot;: %3</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>the copy &quot;%1&quot; does not read back whole: %2</source>
        <translation>salinan &quot;%1&quot; tidak terbaca kembali dengan utuh: %2</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>&apos;path&apos; takes no arguments</source>
        <translation>&apos;path&apos; tidak menerima argumen</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>&apos;create --server&apos; takes no PATH</source>
        <translation>&apos;create --server&apos; tidak menerima PATH</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Created the table tbkaryawan on %1</source>
        <translation>Tabel tbkaryawan telah dibuat di %1</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>&apos;create&apos; takes at most one PATH</source>
        <translation>&apos;create&apos; menerima paling banyak satu PATH</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Created the database file %1</source>
        <translation>Berkas basis data %1 telah dibuat</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>&apos;seed --server&apos; takes no PATH</source>
        <translation>&apos;seed --server&apos; tidak menerima PATH</translation>
    </message>
    <message>
        <location line="+4"/>
        <location line="+9"/>
        <source>Added %1 employee(s) to %2</source>
        <translation>%1 karyawan telah ditambahkan ke %2</translation>
    </message>
    <message>
        <location line="-3"/>
        <source>&apos;seed&apos; takes at most one PATH</source>
        <translation>&apos;seed&apos; menerima paling banyak satu PATH</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>&apos;copy&apos; takes a SOURCE and a TARGET</source>
        <translation>&apos;copy&apos; memerlukan SOURCE dan TARGET</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>&apos;backup&apos; takes at most one SOURCE and a TARGET file</source>
        <translation>'backup' menerima paling banyak satu SOURCE dan satu berkas TARGET</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>a register on a server is backed up with the server&apos;s own tool: pg_dump --format=custom --file=karyawan.dump &apos;%1&apos; (see the manual page)</source>
        <translation>daftar di server dicadangkan dengan alat server itu sendiri: pg_dump --format=custom --file=karyawan.dump '%1' (lihat halaman manual)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>&apos;backup&apos; writes a file, not a server: give a TARGET path</source>
        <translation>'backup' menulis berkas, bukan server: berikan path TARGET</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Backed up %1 employee(s) from %2 to %3</source>
        <translation>Mencadangkan %1 karyawan dari %2 ke %3</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>Try &apos;karyawan-db --help&apos;.</source>
        <translation>Coba &apos;karyawan-db --help&apos;.</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>no command given</source>
        <translation>tidak ada perintah yang diberikan</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>unknown command &apos;%1&apos;</source>
        <translation>perintah &apos;%1&apos; tidak dikenal</translation>
    </message>
    <message>
        <location line="-79"/>
        <source>Copied %1 employee(s) from %2 to %3</source>
        <translation>%1 karyawan telah disalin dari %2 ke %3</translation>
    </message>
    <message>
        <source>the photo %1 holds %2 bytes, more than %3; not stored</source>
        <translation>foto %1 berukuran %2 byte, lebih dari %3; tidak disimpan</translation>
    </message>
    <message>
        <source>--photos is for a copy from a server to a file</source>
        <translation>--photos hanya untuk menyalin dari server ke berkas</translation>
    </message>
    <message>
        <source>&quot;%1&quot; already exists; not overwriting it; nothing was copied</source>
        <translation>&quot;%1&quot; sudah ada; tidak ditimpa; tidak ada yang disalin</translation>
    </message>
    <message>
        <source>the number %1 cannot name a photo file; its photo path stays %2</source>
        <translation>nomor %1 tidak dapat menjadi nama berkas foto; path fotonya tetap %2</translation>
    </message>
    <message>
        <source>Wrote %1 photo file(s) into %2</source>
        <translation>%1 berkas foto ditulis ke %2</translation>
    </message>
    <message>
        <source>Stored %1 photo file(s) on the server</source>
        <translation>%1 berkas foto disimpan di server</translation>
    </message>
    <message>
        <source>Photo left behind: %1</source>
        <translation>Foto yang tertinggal: %1</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <location filename="../lib/data/Reopen.cpp" line="+76"/>
        <source>The employee list could not be opened again: %1</source>
        <translation>Daftar karyawan tidak dapat dibuka kembali: %1</translation>
    </message>
    <message>
        <location line="-21"/>
        <source>The employee was not saved: the employee list could not be opened.
%1
Nothing typed has been lost; press Save again once the database can be reached</source>
        <translation>Karyawan tidak disimpan: daftar karyawan tidak dapat dibuka.
%1
Tidak ada ketikan yang hilang; tekan Save lagi setelah basis data dapat dijangkau</translation>
    </message>
    <message>
        <location line="+37"/>
        <source>The employee was saved, but the employee list could not be opened again: %1</source>
        <translation>Karyawan sudah disimpan, tetapi daftar karyawan tidak dapat dibuka kembali: %1</translation>
    </message>
    <message>
        <location line="-50"/>
        <source>Unknown error</source>
        <translation>Kesalahan yang tidak diketahui</translation>
    </message>
</context>
<context>
    <name>kar::PicturePreview</name>
    <message>
        <location filename="../lib/dialogs/PicturePreview.cpp" line="+91"/>
        <source>Picture preview</source>
        <translation>Pratinjau gambar</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Preview</source>
        <translation>Pratinjau</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Open a larger preview</source>
        <translation>Buka pratinjau yang lebih besar</translation>
    </message>
</context>
</TS>
