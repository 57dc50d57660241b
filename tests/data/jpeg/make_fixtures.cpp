// Makes the JPEG fixtures of this folder and the fuzz seeds with libjpeg's
// compressor, then damages copies the way each test case needs. Not built by
// the project; run by hand when a fixture must change:
//   c++ -o make_fixtures make_fixtures.cpp -ljpeg
//   ./make_fixtures tests/data/jpeg fuzz/corpus/jpeg
// Fixtures found by the fuzzer (fuzz-*.jpg) are kept as found.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <cmath>
#include <jpeglib.h>
using Bytes = std::vector<unsigned char>;

struct Opt { int w, h, comps; J_COLOR_SPACE in; int quality=95; bool progressive=false; bool sub444=true; bool arith=false; int restart=0; bool setcs=false; J_COLOR_SPACE cs=JCS_UNKNOWN; };

Bytes compress(const Opt& o, const std::vector<unsigned char>& px) {
  jpeg_compress_struct c; jpeg_error_mgr e; c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf=nullptr; unsigned long size=0; jpeg_mem_dest(&c,&buf,&size);
  c.image_width=o.w; c.image_height=o.h; c.input_components=o.comps; c.in_color_space=o.in;
  jpeg_set_defaults(&c);
  if (o.setcs) jpeg_set_colorspace(&c, o.cs);
  jpeg_set_quality(&c,o.quality,TRUE);
  if (o.sub444) for (int i=0;i<c.num_components;i++){c.comp_info[i].h_samp_factor=1;c.comp_info[i].v_samp_factor=1;}
  if (o.progressive) jpeg_simple_progression(&c);
  if (o.arith) c.arith_code=TRUE;
  c.restart_interval=o.restart;
  jpeg_start_compress(&c,TRUE);
  while (c.next_scanline<c.image_height){ JSAMPROW r=(JSAMPROW)&px[c.next_scanline*o.w*o.comps]; jpeg_write_scanlines(&c,&r,1);}  
  jpeg_finish_compress(&c); Bytes out(buf,buf+size); free(buf); jpeg_destroy_compress(&c); return out;
}
void save(const std::string& p, const Bytes& b){ FILE* f=fopen(p.c_str(),"wb"); fwrite(b.data(),1,b.size(),f); fclose(f); printf("%s %zu\n",p.c_str(),b.size()); }
std::vector<unsigned char> twoColour(int w,int h,int comps,const unsigned char* a,const unsigned char* b){ std::vector<unsigned char> v(w*h*comps); for(int y=0;y<h;y++)for(int x=0;x<w;x++) memcpy(&v[(y*w+x)*comps], x<w/2?a:b, comps); return v; }
std::vector<unsigned char> gradient(int w,int h){ std::vector<unsigned char> v(w*h*3); for(int y=0;y<h;y++)for(int x=0;x<w;x++){unsigned char*p=&v[(y*w+x)*3]; p[0]=x*255/(w-1); p[1]=y*255/(h-1); p[2]=128+(int)(60*std::sin((x+y)/5.0));} return v; }
size_t findMarker(const Bytes& b, unsigned char m, size_t from=2){ for(size_t i=from;i+1<b.size();i++) if(b[i]==0xFF&&b[i+1]==m) return i; return (size_t)-1; }
int main(int argc,char**argv){
  if (argc != 3) { fprintf(stderr, "usage: make_fixtures FIXTURE_DIR SEED_DIR\n"); return 2; }
  std::string d=argv[1], f=argv[2];
  const unsigned char red[3]={255,0,0}, blue[3]={0,0,255};
  auto rb=twoColour(16,16,3,red,blue);
  Opt base{16,16,3,JCS_RGB}; Bytes baseline=compress(base,rb); save(d+"/baseline.jpg",baseline);
  Opt prog=base; prog.progressive=true; Bytes progressive=compress(prog,rb); save(d+"/progressive.jpg",progressive);
  const unsigned char g1[1]={32}, g2[1]={224};
  Opt gray{16,16,1,JCS_GRAYSCALE}; save(d+"/grayscale.jpg",compress(gray,twoColour(16,16,1,g1,g2)));
  // Adobe style CMYK: stored inverted (255 = no ink). Red = M+Y ink, blue = C+M ink.
  const unsigned char cred[4]={255,0,0,255}, cblue[4]={0,0,255,255};
  Opt ycck{16,16,4,JCS_CMYK}; save(d+"/cmyk_ycck.jpg",compress(ycck,twoColour(16,16,4,cred,cblue)));
  Opt cmyk=ycck; cmyk.setcs=true; cmyk.cs=JCS_CMYK; save(d+"/cmyk_plain.jpg",compress(cmyk,twoColour(16,16,4,cred,cblue)));
  // Larger gradient for truncation.
  Opt gr{64,64,3,JCS_RGB}; gr.quality=90; gr.sub444=false; Bytes grad=compress(gr,gradient(64,64)); save(d+"/gradient.jpg",grad);
  size_t sos=findMarker(grad,0xDA); size_t sosLen=(grad[sos+2]<<8)|grad[sos+3]; size_t dataStart=sos+2+sosLen;
  save(d+"/truncated_data.jpg", Bytes(grad.begin(), grad.begin()+dataStart+(grad.size()-dataStart)/3));
  // Header cut inside the first DHT segment.
  size_t dht=findMarker(grad,0xC4); save(d+"/header_cut.jpg", Bytes(grad.begin(), grad.begin()+dht+10));
  // Damaged: SOS asks for Huffman table 3 which no DHT defines.
  { Bytes b=baseline; size_t s=findMarker(b,0xDA); b[s+6]=0x33; save(d+"/damaged_huffman_ref.jpg",b); }
  // Damaged: second scan of a progressive file has Se beyond 63.
  { Bytes b=progressive; size_t s1=findMarker(b,0xDA); size_t s2=findMarker(b,0xDA,s1+2); int n=b[s2+4]; size_t ss=s2+5+2*n; b[ss+1]=0x50; save(d+"/damaged_progression.jpg",b); }
  // SOF claims 40000 x 40000, and 30000 x 30000 (sides fine, area too big).
  { Bytes b=baseline; size_t s=findMarker(b,0xC0); b[s+5]=40000>>8; b[s+6]=40000&255; b[s+7]=40000>>8; b[s+8]=40000&255; save(d+"/huge_side.jpg",b); }
  { Bytes b=baseline; size_t s=findMarker(b,0xC0); b[s+5]=30000>>8; b[s+6]=30000&255; b[s+7]=30000>>8; b[s+8]=30000&255; save(d+"/huge_area.jpg",b); }
  { Bytes b=baseline; size_t s=findMarker(b,0xC0); b[s+5]=0; b[s+6]=0; save(d+"/zero_height.jpg",b); }
  save(d+"/empty.jpg", Bytes());
  { const char* gif="GIF89a\x10\x00\x10\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff!\xf9\x04"; save(d+"/wrong_magic.jpg", Bytes(gif, gif+22)); }
  // Fuzz seeds.
  save(f+"/baseline_444.jpg", baseline);
  save(f+"/progressive.jpg", progressive);
  save(f+"/gray.jpg", compress(gray,twoColour(16,16,1,g1,g2)));
  save(f+"/ycck.jpg", compress(ycck,twoColour(16,16,4,cred,cblue)));
  Opt s420{24,20,3,JCS_RGB}; s420.sub444=false; s420.quality=75; save(f+"/baseline_420.jpg", compress(s420,gradient(24,20)));
  Opt rst=s420; rst.restart=1; save(f+"/restart.jpg", compress(rst,gradient(24,20)));
  Opt ar=s420; ar.arith=true; save(f+"/arith.jpg", compress(ar,gradient(24,20)));
  Opt arp=s420; arp.arith=true; arp.progressive=true; save(f+"/arith_progressive.jpg", compress(arp,gradient(24,20)));
  Opt pr420=s420; pr420.progressive=true; save(f+"/progressive_420.jpg", compress(pr420,gradient(24,20)));
}
