# R Code to create Manhattan plots
yyy<-read.table("chrsnpvar")
zzz=yyy[ which(yyy$V1==1 & yyy$V2==3), ]
n=nrow(zzz)
y=zzz[,4]
x<-zzz[,3]
chr1=zzz[,5]
chr<-NULL
for (i in 1:length(chr1)) {
   if (chr1[i]%%4==0) {chr[i]="darkgoldenrod"}
   if (chr1[i]%%4==1) {chr[i]="darkorchid"}
   if (chr1[i]%%4==2) {chr[i]="blue"}
   if (chr1[i]%%4==3) {chr[i]="forestgreen"}
  }
pdf(file="Vft1e3_manplot.pdf",family="sans",height=27.8,width=50,pointsize=20,bg="white")
par(mfrow=c(1,1),family="sans",cex=1.5,font=2)
plot(y,x,main="Manhattan Plot SNP Variance explained by 30 adjacents SNP window - Trait: 1 Effect: 3",xlab="",ylab="",pch=20,xlim=c(1,n),ylim=c(0,max(x)),col=chr)
dev.off()
