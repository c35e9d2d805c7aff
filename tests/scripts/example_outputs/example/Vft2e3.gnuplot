set xrange [1:2000]
set title 'Variance explained by 30 adjacents SNP window - Trait: 2 Effect: 3'
plot   'chrsnpvar' u 4:(($5==1 & $1==2 & $2==3) ? $3 : 1/0) w points pt 6 ps 1 t '' ,  'chrsnpvar' u 4:(($5==2 & $1==2 & $2==3) ? $3 : 1/0) w points pt 6 ps 1 t '' ,  'chrsnpvar' u 4:(($5==3 & $1==2 & $2==3) ? $3 : 1/0) w points pt 6 ps 1 t '' 
pause 600
 exit
